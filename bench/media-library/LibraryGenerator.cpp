/*
 * Writes a synthetic music library as XML property-list text, concatenated by hand instead of
 * through an XML writer. Tracks come first, as a dictionary keyed by track number, and the
 * playlists then refer to those tracks by the same numbers. Text gathers in one buffer that goes
 * to disk in pieces, so a large library never sits in memory whole. Nothing escapes the values, so
 * they have to be valid XML text already.
 */
#include "LibraryGenerator.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>

void writeLibrary(const QString& path, int tracks, int playlists, bool withMusicList) {
    const QByteArray folder = QUrl::fromLocalFile(QFileInfo(path).path() + QStringLiteral("/")).toEncoded();
    QFile file(path);
    // qFatal ends the process, so callers get no error to check.
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    // The fixed seed makes equal arguments give equal tracks and playlists, which keeps runs
    // comparable. The order of the draws matters too: a new draw inside the track loop shifts the
    // random values that follow it.
    QRandomGenerator random(42);
    QByteArray out;
    auto flush = [&] {
        file.write(out);
        out.clear();
    };
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>Major Version</key><integer>1</integer>\n\t<key>Minor Version</key><integer>1</integer>\n"
           "\t<key>Date</key><date>2024-05-01T12:30:00Z</date>\n"
           "\t<key>Application Version</key><string>12.9.5.5</string>\n"
           "\t<key>Music Folder</key><string>" + folder + "</string>\n"
           "\t<key>Library Persistent ID</key><string>4A1B2C3D4E5F6071</string>\n\t<key>Tracks</key>\n\t<dict>\n";
    static const char* genres[] = {"Rock", "Jazz", "Classical", "Pop", "Blues", "Folk"};
    static const char* kinds[] = {"MPEG audio file", "AAC audio file", "AIFF audio file"};
    // Runs parallel to kinds: one random index picks from both, so the two need the same order and
    // length, and the bound of 3 has to follow them.
    static const char* exts[] = {"mp3", "m4a", "aiff"};
    for (int i = 1; i <= tracks; ++i) {
        const int artist = int(random.bounded(2000));
        const int album = int(random.bounded(5000));
        const int kind = int(random.bounded(3));
        const QByteArray id = QByteArray::number(i);
        // The large base keeps the id at 16 hex digits and the multiplier keeps tracks distinct:
        // track 1 gives 1000000000001EEF.
        const QByteArray pid = QByteArray::number(0x1000000000000000ull + quint64(i) * 7919, 16).toUpper();
        out += "\t\t<key>" + id + "</key>\n\t\t<dict>\n";
        auto key = [&](const char* k, const char* type, const QByteArray& v) {
            out += "\t\t\t<key>";
            out += k;
            out += "</key><";
            out += type;
            out += ">" + v + "</";
            out += type;
            out += ">\n";
        };
        auto flag = [&](const char* k) { out += QByteArray("\t\t\t<key>") + k + "</key><true/>\n"; };
        const QByteArray artistName = "Artist Name " + QByteArray::number(artist);
        const QByteArray albumName = "Album Title Number " + QByteArray::number(album);
        // The ampersand is written already escaped; a parser reads the title back with a plain
        // "&".
        const QByteArray name = "Song Title " + QByteArray::number(i) + " (Live &amp; Remastered)";
        key("Track ID", "integer", id);
        key("Size", "integer", QByteArray::number(3000000 + random.bounded(9000000)));
        key("Total Time", "integer", QByteArray::number(120000 + random.bounded(300000)));
        key("Disc Number", "integer", "1");
        key("Disc Count", "integer", "1");
        // Cycles through 1 to 14, matching the track count below: track 13 gets 14 and track 14
        // gets 1. Location repeats the same formula, so change both together.
        key("Track Number", "integer", QByteArray::number(1 + i % 14));
        key("Track Count", "integer", "14");
        key("Year", "integer", QByteArray::number(1960 + random.bounded(60)));
        key("BPM", "integer", QByteArray::number(60 + random.bounded(120)));
        key("Date Modified", "date", "2023-11-02T10:11:12Z");
        key("Date Added", "date", "2022-01-03T04:05:06Z");
        key("Bit Rate", "integer", "256");
        key("Sample Rate", "integer", "44100");
        key("Play Count", "integer", QByteArray::number(random.bounded(100)));
        key("Play Date", "integer", "3700000000");
        key("Play Date UTC", "date", "2021-04-05T06:07:08Z");
        key("Artwork Count", "integer", "1");
        key("Persistent ID", "string", pid);
        key("Track Type", "string", "File");
        key("File Folder Count", "integer", "5");
        key("Library Folder Count", "integer", "1");
        key("Name", "string", name);
        key("Artist", "string", artistName);
        key("Album Artist", "string", artistName);
        key("Album", "string", albumName);
        key("Genre", "string", genres[i % 6]);
        key("Kind", "string", kinds[kind]);
        key("Location", "string",
            "file:///home/user/Music/Library/Artist%20Name%20" + QByteArray::number(artist) + "/Album%20Title%20" +
                QByteArray::number(album) + "/" + QByteArray::number(1 + i % 14) + "%20Song%20Title%20" + id + "." +
                exts[kind]);
        flag("Purchased");
        out += "\t\t</dict>\n";
        // Tested after a whole track, so the buffer passes 1 MiB by less than one entry.
        if (out.size() > (1 << 20))
            flush();
    }
    out += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n";
    for (int p = 0; p < playlists; ++p) {
        out += "\t\t<dict>\n\t\t\t<key>Name</key><string>" +
               (p == 0 ? QByteArray("Library") : "Playlist " + QByteArray::number(p)) + "</string>\n";
        if (p == 0)
            out += "\t\t\t<key>Master</key><true/>\n\t\t\t<key>Visible</key><false/>\n";
        // Needs at least two playlists; with fewer, no music list is written even when asked for.
        if (p == 1 && withMusicList)
            out += "\t\t\t<key>Music</key><true/>\n\t\t\t<key>Distinguished Kind</key><integer>4</integer>\n";
        out += "\t\t\t<key>Playlist ID</key><integer>" + QByteArray::number(100000 + p) + "</integer>\n";
        out += "\t\t\t<key>Playlist Persistent ID</key><string>" +
               QByteArray::number(0x2000000000000000ull + quint64(p), 16).toUpper() + "</string>\n";
        out += "\t\t\t<key>All Items</key><true/>\n\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
        const bool everything = p == 0 || (p == 1 && withMusicList);
        // Full lists draw no random numbers, so with the music list on, playlist 2 gets the draws
        // playlist 1 would have had. Other lists hold 0 to 399 entries.
        const int count = everything ? tracks : int(random.bounded(400));
        for (int k = 0; k < count; ++k) {
            // Track numbers start at 1, hence the added one in both cases. Random picks may name
            // the same track twice in a list.
            const int id = everything ? k + 1 : 1 + int(random.bounded(tracks));
            out += "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>" + QByteArray::number(id) +
                   "</integer>\n\t\t\t\t</dict>\n";
            // Needed inside the item loop as well: at about 72 bytes an item, a full list of
            // 50,000 tracks alone comes to some 3.6 MB.
            if (out.size() > (1 << 20))
                flush();
        }
        out += "\t\t\t</array>\n\t\t</dict>\n";
    }
    out += "\t</array>\n</dict>\n</plist>\n";
    // Writes the remainder that stayed under the threshold; without it the closing tags would be
    // lost. The file closes when it goes out of scope.
    flush();
}

