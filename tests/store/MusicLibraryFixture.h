/*
 * Writes a music library XML file from the tracks and playlists a test has gathered and opens the
 * store on it, with a CVNMediaLibraryBridge in place of the fake library that StoreFixture puts in
 * the options. The file is written when libraryBridgeOptions() runs, directly or through
 * openWithLibrary(), so entries added afterwards do not reach it. Songs can be made only once the
 * store is open, because they are created in its context, while tones and locations need just the
 * temporary folder.
 */
#pragma once

#include "StoreFixture.h"

#include "media-library/CVNIMediaLibrary.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/PropertyList.h"
#include "store/CVNMediaLibraryBridge.h"

#include <QFile>
#include <QProcess>

// A store whose music library is a real library file read through the real bridge.
struct MusicLibraryFixture : StoreFixture {
    QVariantList tracks;
    QVariantList playlists;
    std::shared_ptr<CVNIMediaLibrary> mediaLibrary;
    std::shared_ptr<CVNMediaLibraryBridge> bridge;
    std::function<bool(const QUrl&)> exportable; // FFmpeg decides when empty
    QList<QUrl> opened;

    // Sixteen upper-case hexadecimal digits padded with zeros: pid(26) is 000000000000001A.
    static QString pid(qint64 n) { return QStringLiteral("%1").arg(n, 16, 16, QLatin1Char('0')).toUpper(); }
    // A track with a persistent identifier, names, duration (seconds) and location.
    void addTrack(qint64 id, const QString& title, const QString& album, const QString& artist,
                          double seconds, const QString& location, QVariantMap extra = {}) {
        // A value written here replaces what extra holds under the same key, except for Track
        // Type, where the caller's stands.
        extra.insert(QStringLiteral("Track ID"), id);
        extra.insert(QStringLiteral("Persistent ID"), pid(id));
        if (!title.isNull())
            extra.insert(QStringLiteral("Name"), title);
        if (!album.isNull())
            extra.insert(QStringLiteral("Album"), album);
        if (!artist.isNull())
            extra.insert(QStringLiteral("Artist"), artist);
        // Whole milliseconds, rounded to the nearest because the cast cuts off the fraction:
        // 2.9996 s becomes 3000.1 and is stored as 3000.
        extra.insert(QStringLiteral("Total Time"), qint64(seconds * 1000 + 0.5));
        if (!location.isNull())
            extra.insert(QStringLiteral("Location"), location);
        if (!extra.contains(QStringLiteral("Track Type")))
            extra.insert(QStringLiteral("Track Type"), location.isNull() ? QStringLiteral("Remote") : QStringLiteral("File"));
        tracks.append(extra);
    }
    QString here(const QString& name) { return QUrl::fromLocalFile(dir.filePath(name)).toString(QUrl::FullyEncoded); }

    QString writeLibraryFile() {
        QVariantMap trackMap;
        // Map keys sort as text, so the IDs are padded to six digits: 000002 comes before 000010,
        // where 10 would come before 2. A repeated ID replaces the earlier track.
        for (const QVariant& t : tracks)
            trackMap.insert(QStringLiteral("%1").arg(t.toMap().value(QStringLiteral("Track ID")).toLongLong(), 6, 10,
                                                     QLatin1Char('0')),
                            t);
        const QVariantMap root{{QStringLiteral("Tracks"), trackMap}, {QStringLiteral("Playlists"), playlists},
                               {QStringLiteral("Music Folder"), QUrl::fromLocalFile(dir.path()).toString()}};
        const QString path = dir.filePath(QStringLiteral("Library.xml"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(platform::plist::write(root, platform::PropertyListFormat::Xml).value_or(QByteArray()));
        return path;
    }

    // Writes the library and reads it through a new framework library: the bridge's options over it.
    CVNMediaLibraryBridge::Options libraryBridgeOptions() {
        mediaLibrary = std::make_shared<CVNIMediaLibrary>();
        mediaLibrary->setITunesLibraryFileURL(QUrl::fromLocalFile(writeLibraryFile()));
        CVNMediaLibraryBridge::Options o;
        o.library = mediaLibrary;
        o.alertPresenter = alerts;
        o.defaults = &defaults;
        return o;
    }
    // Writes the library, installs the bridge over it and opens the store.
    void openWithLibrary() {
        CVNMediaLibraryBridge::Options o = libraryBridgeOptions();
        // Only records the URL and reports success, so no other program is started.
        o.openURL = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        o.isExportable = exportable;
        bridge = std::make_shared<CVNMediaLibraryBridge>(std::move(o));
        // The local variable hides the method of the same name, hence this->.
        auto options = this->options();
        options.musicLibrary = bridge;
        controller = CVNMediaController::create(options);
        waitReady();
    }

    // A song record of the given origin, as the store would have kept it.
    std::shared_ptr<CVNMediaItemLocalData> song(int origin, const QVariant& persistentID, const QString& title,
                                                const QString& album, const QString& artist, double seconds,
                                                const QString& assetURL = {}, const QString& cachedURL = {}) {
        // Needs an open store. The record is created in its context, but this helper does not add
        // it to the controller's list of songs.
        auto s = CVNMediaItemLocalData::createInContext(context());
        s->setMildTypeAsEnum(origin);
        s->setPersistentID(persistentID);
        if (!title.isNull())
            s->setTitle(title);
        if (!album.isNull())
            s->setAlbumTitle(album);
        if (!artist.isNull())
            s->setArtist(artist);
        s->setPlaybackDurationAsInterval(seconds);
        // The text is parsed as a URL, so pass what here() returns, not a plain path.
        if (!assetURL.isEmpty())
            s->setAssetURLasURL(QUrl(assetURL));
        if (!cachedURL.isEmpty())
            s->setCachedAudioDataURLAsURL(QUrl(cachedURL));
        return s;
    }

    // A short tone made by ffmpeg with the given extra arguments (tags); empty without ffmpeg.
    QString tone(const QString& name, const QStringList& extra = {}) {
        const QString ffmpeg = vtest::findProgram(QStringLiteral("ffmpeg"));
        if (ffmpeg.isEmpty())
            return {};
        const QString path = dir.filePath(name);
        QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                         QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=d=0.3")};
        // Placed after the input and before the output path, the extra arguments apply to the
        // output file.
        args += extra;
        args.append(path);
        QProcess process;
        process.start(ffmpeg, args);
        process.waitForFinished(30000);
        // The exit code means nothing if the program never started, so the file must exist too.
        return process.exitCode() == 0 && QFile::exists(path) ? path : QString();
    }
};
