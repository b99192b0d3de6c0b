/*
 * Reads and writes the title, album, artist, comment and lyrics of MP4, AIFF and WAV files through
 * TagLib. initWithURL chooses the TagLib class by the file's suffix, opens the file, checks that
 * it holds audio and lets read copy the tags into the object. updateFile puts the object's values
 * back through the same open file and saves it. The four basic fields share one path, while lyrics
 * go to an MP4 item or an ID3v2 frame, depending on the kind.
 */
#include "export/TLMetaData.h"

#include <QFile>
#include <QFileInfo>

#include <taglib/aifffile.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/wavfile.h>

namespace {

enum class Kind { None, MP4, AIFF, WAV };

// Looks at the suffix alone, in any case: "Song.AIF" gives AIFF, "Song.mp3" gives None.
Kind kindForPath(const QString& path) {
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("m4a") || ext == QLatin1String("mp4") || ext == QLatin1String("m4b"))
        return Kind::MP4;
    if (ext == QLatin1String("aiff") || ext == QLatin1String("aif") || ext == QLatin1String("aifc"))
        return Kind::AIFF;
    if (ext == QLatin1String("wav") || ext == QLatin1String("wave"))
        return Kind::WAV;
    return Kind::None;
}

TagLib::String toTag(const QString& s) {
    return TagLib::String(s.toStdString(), TagLib::String::UTF8);
}
QString fromTag(const TagLib::String& s) {
    // The true asks for UTF-8; without it characters beyond Latin-1 would be lost.
    return QString::fromStdString(s.to8Bit(true));
}

const TagLib::String& lyricsItem() {
    // Declared as Latin-1 because the byte A9 on its own is not valid UTF-8.
    static const TagLib::String key("\xA9lyr", TagLib::String::Latin1);
    return key;
}

QString id3Lyrics(const TagLib::ID3v2::Tag* tag) {
    if (!tag)
        return {};
    const TagLib::ID3v2::FrameList frames = tag->frameList("USLT");
    // The first lyrics frame counts; further ones are not read.
    return frames.isEmpty() ? QString() : fromTag(frames.front()->toString());
}

// One lyrics frame holding the text; none for an empty text.
void setId3Lyrics(TagLib::ID3v2::Tag* tag, const QString& lyrics) {
    // Removes the lyrics frames of all languages, so that an update never adds a second one.
    tag->removeFrames("USLT");
    if (lyrics.isEmpty())
        return;
    auto* frame = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF8);
    frame->setLanguage("eng");
    frame->setText(toTag(lyrics));
    tag->addFrame(frame); // the tag owns its frames
}

void setBasic(TagLib::Tag* tag, const TLMetaData& m) {
    tag->setTitle(toTag(m.title()));
    tag->setAlbum(toTag(m.album()));
    tag->setArtist(toTag(m.artist()));
    tag->setComment(toTag(m.comment()));
}

} // namespace

// The kind must match the class of the file: the accessors cast without a check, so each may be
// called only for its own kind.
struct TLMetaData::File {
    Kind kind = Kind::None;
    std::unique_ptr<TagLib::File> file;
    TagLib::MP4::File* mp4() const { return static_cast<TagLib::MP4::File*>(file.get()); }
    TagLib::RIFF::AIFF::File* aiff() const { return static_cast<TagLib::RIFF::AIFF::File*>(file.get()); }
    TagLib::RIFF::WAV::File* wav() const { return static_cast<TagLib::RIFF::WAV::File*>(file.get()); }
};

// Tests the suffix and that a regular file exists; the content is examined only in initWithURL.
bool TLMetaData::canInitWithURL(const QUrl& url) {
    if (!url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    return kindForPath(path) != Kind::None && QFileInfo(path).isFile();
}

std::unique_ptr<TLMetaData> TLMetaData::initWithURL(const QUrl& url, bool openReadOnly, platform::Error* error) {
    const QString path = url.toLocalFile();
    auto fail = [&](const QString& reason) -> std::unique_ptr<TLMetaData> {
        if (error)
            *error = platform::Error(QStringLiteral("TLMetaData"), 1, reason.arg(path));
        return nullptr;
    };
    if (!canInitWithURL(url))
        return fail(QStringLiteral("Not a taggable audio file: %1"));
    auto f = std::make_unique<File>();
    f->kind = kindForPath(path);
    const QByteArray local = QFile::encodeName(path);
    switch (f->kind) {
    case Kind::MP4:
        // The true makes TagLib read the audio properties, which the check after the switch relies
        // on.
        f->file = std::make_unique<TagLib::MP4::File>(local.constData(), true);
        break;
    case Kind::AIFF:
        f->file = std::make_unique<TagLib::RIFF::AIFF::File>(local.constData(), true);
        break;
    case Kind::WAV:
        f->file = std::make_unique<TagLib::RIFF::WAV::File>(local.constData(), true);
        break;
    case Kind::None:
        break;
    }
    // Audio properties it can read say the file is audio of its kind, not merely a container with that name.
    const TagLib::AudioProperties* audio = f->file ? f->file->audioProperties() : nullptr;
    // The null tests come first because the later ones use the pointers. A write-protected file
    // fails only when the caller wants to write.
    if (!f->file || !f->file->isValid() || !audio || audio->sampleRate() <= 0 || (!openReadOnly && f->file->readOnly()))
        return fail(QStringLiteral("Could not open the audio file for its tags: %1"));
    std::unique_ptr<TLMetaData> meta(new TLMetaData(std::move(f), openReadOnly));
    meta->read();
    return meta;
}

TLMetaData::TLMetaData(std::unique_ptr<File> file, bool readOnly) : m_file(std::move(file)), m_readOnly(readOnly) {}

// Defined here, where File is a complete type, as the unique_ptr needs that to delete it.
TLMetaData::~TLMetaData() = default;

void TLMetaData::read() {
    TagLib::Tag* tag = m_file->file->tag();
    if (tag) {
        m_title = fromTag(tag->title());
        m_album = fromTag(tag->album());
        m_artist = fromTag(tag->artist());
        m_comment = fromTag(tag->comment());
    }
    switch (m_file->kind) {
    case Kind::MP4:
        // Several entries are joined by line breaks: "a" and "b" are read as two lines, and
        // updateFile stores them as one entry.
        if (TagLib::MP4::Tag* t = m_file->mp4()->tag(); t && t->contains(lyricsItem()))
            m_lyrics = fromTag(t->item(lyricsItem()).toStringList().toString(TagLib::String("\n")));
        break;
    case Kind::AIFF:
        m_lyrics = id3Lyrics(m_file->aiff()->tag());
        break;
    case Kind::WAV:
        // In a WAV file the ID3v2 tag takes precedence over the general values read above, and
        // lyrics come only from there. Without that tag the general values stay.
        if (m_file->wav()->hasID3v2Tag()) {
            TagLib::ID3v2::Tag* t = m_file->wav()->ID3v2Tag();
            m_title = fromTag(t->title());
            m_album = fromTag(t->album());
            m_artist = fromTag(t->artist());
            m_comment = fromTag(t->comment());
            m_lyrics = id3Lyrics(t);
        }
        break;
    case Kind::None:
        break;
    }
}

// False means that nothing was saved: the object is read-only, the tag is missing or TagLib's save
// failed.
bool TLMetaData::updateFile() {
    if (m_readOnly)
        return false;
    switch (m_file->kind) {
    case Kind::MP4: {
        TagLib::MP4::Tag* tag = m_file->mp4()->tag();
        if (!tag)
            return false;
        setBasic(tag, *this);
        // Empty lyrics remove the item instead of storing an empty one.
        if (m_lyrics.isEmpty())
            tag->removeItem(lyricsItem());
        else
            tag->setItem(lyricsItem(), TagLib::StringList(toTag(m_lyrics)));
        return m_file->mp4()->save();
    }
    case Kind::AIFF: {
        TagLib::ID3v2::Tag* tag = m_file->aiff()->tag();
        if (!tag)
            return false;
        setBasic(tag, *this);
        setId3Lyrics(tag, m_lyrics);
        return m_file->aiff()->save();
    }
    case Kind::WAV: {
        // The INFO chunk too, for readers that know only it; it has no lyrics field.
        TagLib::ID3v2::Tag* tag = m_file->wav()->ID3v2Tag();
        setBasic(tag, *this);
        setId3Lyrics(tag, m_lyrics);
        TagLib::RIFF::Info::Tag* info = m_file->wav()->InfoTag();
        setBasic(info, *this);
        // Writes both tags just filled; StripNone keeps TagLib from removing other tags in the
        // file.
        return m_file->wav()->save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripNone);
    }
    case Kind::None:
        break;
    }
    return false;
}
