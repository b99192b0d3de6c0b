#pragma once

#include "platform/foundation/Error.h"

#include <QString>
#include <QUrl>
#include <memory>

// The tags of one exported audio file: title, album, artist, lyrics and comment. M4A keeps them in its item list
// (lyrics as "©lyr"); AIFF and WAV in an ID3v2 tag, the only tag of theirs with a lyrics frame.
class TLMetaData {
public:
    // Whether the file is of a kind whose tags this writes (by its extension and content).
    static bool canInitWithURL(const QUrl& url);
    // Null with an error when the file cannot be opened as one of those kinds.
    static std::unique_ptr<TLMetaData> initWithURL(const QUrl& url, bool openReadOnly, platform::Error* error);
    ~TLMetaData();
    TLMetaData(const TLMetaData&) = delete;
    TLMetaData& operator=(const TLMetaData&) = delete;

    QString title() const { return m_title; }
    void setTitle(const QString& v) { m_title = v; }
    QString album() const { return m_album; }
    void setAlbum(const QString& v) { m_album = v; }
    QString artist() const { return m_artist; }
    void setArtist(const QString& v) { m_artist = v; }
    QString lyrics() const { return m_lyrics; }
    void setLyrics(const QString& v) { m_lyrics = v; }
    QString comment() const { return m_comment; }
    void setComment(const QString& v) { m_comment = v; }

    // Writes the five texts into the file; false when it is read-only or the write fails.
    bool updateFile();

private:
    struct File;
    explicit TLMetaData(std::unique_ptr<File> file, bool readOnly);
    void read();

    std::unique_ptr<File> m_file;
    bool m_readOnly = true;
    QString m_title, m_album, m_artist, m_lyrics, m_comment;
};
