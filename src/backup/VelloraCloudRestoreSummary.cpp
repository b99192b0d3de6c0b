/*
 * Turns the counts of a finished restore into the text shown to the user, one titled section per
 * kind of object. Each count becomes a short phrase, or an empty string for zero, and the empty
 * ones are skipped when a line is joined. A section is started only after its counts are known not
 * to be all zero, since its title is written before them.
 */
#include "backup/VelloraCloudRestoreSummary.h"

#include "platform/foundation/LocalizedString.h"

namespace VelloraCloudRestoreSummary {

namespace {

const QString kTable = QStringLiteral("Localizable");

// The English wording serves as the lookup key and is also passed as the last argument.
QString counter(quint64 count, const char* many, const char* one) {
    const QString manyText = QString::fromUtf8(many), oneText = QString::fromUtf8(one);
    return resultCounterString(count, platform::localizedString(manyText, kTable, manyText),
                               platform::localizedString(oneText, kTable, oneText));
}

// Appends the non-empty parts of a line, joined by ", ".
void appendParts(QString& line, const QStringList& parts) {
    // A flag rather than the index decides on the comma, because leading parts may be empty: "",
    // "2 updated", "one failed" gives "2 updated, one failed".
    bool first = true;
    for (const QString& part : parts) {
        if (part.isEmpty())
            continue;
        if (!first)
            line += QStringLiteral(", ");
        line += part;
        first = false;
    }
}

// The line break goes before a section, and only when text precedes it, so the result neither
// starts nor ends with a stray one.
void startSection(QString& text, const char* name) {
    if (!text.isEmpty())
        text += QLatin1Char('\n');
    text += platform::localizedString(QString::fromUtf8(name)) + QStringLiteral(": ");
}

} // namespace

// Zero gives an empty string, which `appendParts` relies on. One returns its own wording
// unchanged; 5 with "%lu updated" gives "5 updated", wherever the translation puts the
// placeholder.
QString resultCounterString(quint64 count, const QString& manyFormat, const QString& one) {
    if (count == 0)
        return {};
    if (count == 1)
        return one;
    QString text = manyFormat;
    return text.replace(QStringLiteral("%lu"), QString::number(count));
}

QString resultsString(const VelloraCloudRestoreStats& s) {
    QString text;
    if (s.foldersCreated() != 0) {
        startSection(text, "Folders");
        text += counter(s.foldersCreated(), "%lu created", "one created");
    }
    if (s.playlistsUpdated() || s.playlistsCreated() || s.playlistsFailed()) {
        startSection(text, "Playlists");
        appendParts(text, {counter(s.playlistsCreated(), "%lu created", "one created"),
                           counter(s.playlistsUpdated(), "%lu updated", "one updated"),
                           counter(s.playlistsFailed(), "%lu failed", "one failed")});
    }
    // Songs once each however many lists hold them, when the restore noted them; else the list entries.
    const QList<VelloraCloudRestoreStats::FailedSong> failures = s.failedSongs();
    // Both numbers switch together so that they count the same thing: a song updated in three
    // lists reads "one updated" when counted by song, "3 updated" by entry.
    const bool distinct = s.songsRestored() != 0 || !failures.isEmpty();
    const quint64 updated = distinct ? s.songsRestored() : s.tracksUpdated();
    const quint64 failed = distinct ? quint64(failures.size()) : s.tracksFailed();
    if (s.tracksAdded() || updated || failed || s.tracksRemoved()) {
        startSection(text, "Songs");
        appendParts(text,
                    {counter(s.tracksAdded(), "%lu added", "one added"), counter(updated, "%lu updated", "one updated"),
                     counter(s.tracksRemoved(), "%lu removed", "one removed"),
                     counter(failed, "%lu failed", "one failed")});
        if (s.marksRestored() != 0) {
            startSection(text, "Marks");
            text += counter(s.marksRestored(), "%lu restored", "one restored");
        }
        // The two-argument arg fills both places in one pass, so a title that itself contains "%2"
        // is not replaced by the reason.
        for (const auto& failure : failures)
            text += QStringLiteral("\n“%1”: %2").arg(failure.title, failure.reason);
        if (s.tracksRemoved() != 0)
            text += QStringLiteral("\n\n") +
                    platform::localizedString(QStringLiteral("Playlist Song Removal Notice"), kTable,
                                              QStringLiteral("Removed songs still appear in the All Tunes playlist."));
    }
    return text.isEmpty() ? platform::localizedString(QStringLiteral("No changes made.")) : text;
}

} // namespace VelloraCloudRestoreSummary
