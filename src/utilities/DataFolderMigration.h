#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Moves the data tree that older versions kept in a group container under the data folder
// ("<data>/Group Containers/<group>/Library/Application Support", ".../Library/Private Documents", ".../Documents")
// into the application's data folder, once. On one file system every entry is renamed (each rename atomic); across
// file systems the tree is copied into a hidden folder beside its new place first and switched in by renames only
// when the whole copy is there, so that an interruption never leaves a half tree in use. When the move cannot be
// made, everything moved in this run goes back and the caller keeps reading the old place.
class DataFolderMigration {
public:
    enum class Outcome {
        NothingToMove, // no old tree: the new places are used
        Moved,         // the old tree is now in the new places
        KeptOldPlace,  // the move failed and was undone: the old place stays in use
    };
    enum class Mode { Automatic, CopyThenSwitch };

    struct Report {
        Outcome outcome = Outcome::NothingToMove;
        bool copied = false;    // across file systems
        QStringList leftBehind; // old entries whose new place was already taken: kept where they were
        QString failure;        // why the move was undone
    };

    // The old tree at `oldRoot` into `dataFolder` (the store and what lay beside it in the data folder itself, the
    // songs in "Private Documents" and "Documents" below it).
    static Report run(const QString& oldRoot, const QString& dataFolder, Mode mode = Mode::Automatic);

    // The entries of `from` into `to`, merged with what is there already (a folder an older version nested one
    // level deeper), then `from` removed when nothing of it is left behind.
    static Report moveFolderInto(const QString& from, const QString& to);

    // Older versions kept each folder of the application (settings, data, caches) one level deeper, in a folder
    // of the application's name inside the folder of the organisation's: their entries move up, once.
    static void unnestApplicationFolders();

    // Where a path inside the old tree is after the move (the path itself when it lies elsewhere).
    static QString movedPath(const QString& oldRoot, const QString& dataFolder, const QString& path);

    // The hidden folder a copy across file systems is made in before it is switched in.
    static QString stagingFolder(const QString& dataFolder);

    // A part of an old tree and where it goes, relative to the old root and the new folder (empty: the folder
    // itself, its entries merged).
    struct Part {
        QString oldPart;
        QString newPart;
    };

private:
    static Report move(const QString& oldRoot, const QList<Part>& parts, const QString& dataFolder, Mode mode);
};
