/*
 * Presents one track dictionary as a media item with typed getters, values derived from several
 * entries, and comparison helpers for sorting. Getters work out a value on first use and keep it
 * in a cache; setters write into that same cache, so a set value hides the track's own while the
 * dictionary stays as it was. Derived getters call other getters: the media type depends on the
 * asset URL, the artwork on the artwork count and path URL. A setter therefore affects a derived
 * value only when it runs before that value is first computed. The class table offers the getters
 * by name for lookup by key.
 */
#include "media-library/CVNIMediaItem.h"

#include "media-library/CVNIMediaItemArtwork.h"
#include "media-library/CVNIMediaLibrary.h"
#include "media-library/MediaLibrarySupport.h"

using Key = CVNILibraryKey;

// An empty optional means either not asked yet or nothing found. The two are not told apart, so a
// getter without a default looks in the track again on the next call. The const getters fill this
// without a lock, so concurrent calls on one item need outside synchronisation.
struct CVNIMediaItem::Cache {
    std::optional<quint64> persistentID;
    std::optional<QUrl> pathURL;
    std::optional<QUrl> assetURL;
    std::optional<CVNIMediaType> mediaType;
    std::optional<QString> title;
    std::optional<QString> albumTitle;
    std::optional<QString> artist;
    std::optional<QString> albumArtist;
    std::optional<QString> composer;
    std::optional<double> playbackDuration;
    std::optional<qint64> albumTrackNumber;
    std::optional<qint64> albumTrackCount;
    std::optional<qint64> beatsPerMinute;
    std::optional<qint64> artworkCount;
    std::optional<bool> isCloudItem;
    std::shared_ptr<CVNIMediaItemArtwork> artwork;
    std::optional<QImage> artworkImage;
};

namespace {

// Keeps a missing value apart from zero: a track number of 0 becomes a valid QVariant, an absent
// one an invalid QVariant.
template <class T> QVariant optionalVariant(const std::optional<T>& v) {
    return v ? QVariant::fromValue(*v) : QVariant();
}
// Tests for null, not for empty: an album stored as an empty string is still reported as a value.
QVariant textVariant(const QString& s) {
    return s.isNull() ? QVariant() : QVariant(s);
}
QVariant urlVariant(const QUrl& u) {
    return u.isEmpty() ? QVariant() : QVariant(u);
}

} // namespace

// The table is built once, on the first call, and links to the table of CVNIMediaEntity. Some
// getters are registered under two names, such as album and albumTitle, and a change to one entry
// should be made to its twin as well.
const platform::ClassInfo& CVNIMediaItem::staticClassInfo() {
    using I = CVNIMediaItem;
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<I>(QStringLiteral("CVNIMediaItem"), CVNIMediaEntity::staticClassInfo())
            .computed(QStringLiteral("persistentID"), [](const I& i) { return optionalVariant(i.persistentID()); })
            .computed(QStringLiteral("persistentIDAsNumber"),
                      [](const I& i) { return optionalVariant(i.persistentID()); })
            .computed(QStringLiteral("pathURL"), [](const I& i) { return urlVariant(i.pathURL()); })
            .computed(QStringLiteral("assetURL"), [](const I& i) { return urlVariant(i.assetURL()); })
            .computed(QStringLiteral("mediaType"), [](const I& i) { return QVariant::fromValue(i.mediaType()); })
            .computed(QStringLiteral("title"), [](const I& i) { return textVariant(i.title()); })
            .computed(QStringLiteral("albumTitle"), [](const I& i) { return textVariant(i.albumTitle()); })
            .computed(QStringLiteral("album"), [](const I& i) { return textVariant(i.albumTitle()); })
            .computed(QStringLiteral("artist"), [](const I& i) { return textVariant(i.artist()); })
            .computed(QStringLiteral("albumArtist"), [](const I& i) { return textVariant(i.albumArtist()); })
            .computed(QStringLiteral("composer"), [](const I& i) { return textVariant(i.composer()); })
            .computed(QStringLiteral("playbackDuration"), [](const I& i) { return QVariant(i.playbackDuration()); })
            .computed(QStringLiteral("playbackDurationAsInterval"),
                      [](const I& i) { return QVariant(i.playbackDuration()); })
            .computed(QStringLiteral("albumTrackNumber"),
                      [](const I& i) { return optionalVariant(i.albumTrackNumber()); })
            .computed(QStringLiteral("trackNumber"), [](const I& i) { return optionalVariant(i.albumTrackNumber()); })
            .computed(QStringLiteral("albumTrackCount"),
                      [](const I& i) { return QVariant::fromValue(i.albumTrackCount()); })
            .computed(QStringLiteral("trackCount"), [](const I& i) { return QVariant::fromValue(i.albumTrackCount()); })
            .computed(QStringLiteral("beatsPerMinute"),
                      [](const I& i) { return QVariant::fromValue(i.beatsPerMinute()); })
            .computed(QStringLiteral("bpmValue"), [](const I& i) { return QVariant::fromValue(i.bpmValue()); })
            .computed(QStringLiteral("artworkCount"), [](const I& i) { return QVariant::fromValue(i.artworkCount()); })
            .computed(QStringLiteral("isCloudItem"), [](const I& i) { return QVariant(i.isCloudItem()); })
            .computed(QStringLiteral("cloudItem"), [](const I& i) { return QVariant::fromValue(i.cloudItem()); })
            .computed(QStringLiteral("artwork"), [](const I& i) { return platform::toVariant(i.artwork()); })
            .computed(QStringLiteral("artworkImage"),
                      [](const I& i) {
                          // A missing image is reported as an invalid QVariant, in line with
                          // missing texts and URLs.
                          const QImage image = i.artworkImage();
                          return image.isNull() ? QVariant() : QVariant::fromValue(image);
                      })
            .build();
    return info;
}

// The library is held weakly, so an item does not keep it alive; placeholder() copes with a
// library that is gone.
CVNIMediaItem::CVNIMediaItem(CVNILibraryDictionary track, std::weak_ptr<CVNIMediaLibrary> library)
    : m_track(std::move(track)), m_library(std::move(library)) {}

// Defined in this file because destroying the cache needs the complete Cache type, which is not
// visible to users of the header.
CVNIMediaItem::~CVNIMediaItem() = default;

CVNIMediaItem::Cache& CVNIMediaItem::cache() const {
    // Created at the first access, so an item that nobody has read or changed carries no cache.
    if (!m_cache)
        m_cache = std::make_unique<Cache>();
    return *m_cache;
}

std::optional<quint64> CVNIMediaItem::persistentID() const {
    Cache& c = cache();
    if (!c.persistentID) {
        // The track stores the identifier as hexadecimal text. Without that entry the optional
        // stays empty.
        if (const auto text = m_track.stringValue(Key::PersistentID))
            c.persistentID = cvni_detail::parseHex64(*text);
    }
    return c.persistentID;
}

QUrl CVNIMediaItem::pathURL() const {
    Cache& c = cache();
    if (!c.pathURL) {
        if (const auto location = m_track.stringValue(Key::Location)) {
            // A location that yields no usable URL is not kept, and the caller gets an empty URL
            // as if there were no location.
            if (QUrl url = cvni_detail::urlFromLocation(*location); !url.isEmpty())
                c.pathURL = std::move(url);
        }
    }
    return c.pathURL.value_or(QUrl());
}

QUrl CVNIMediaItem::assetURL() const {
    Cache& c = cache();
    if (!c.assetURL) {
        if (const auto location = m_track.stringValue(Key::Location)) {
            const QUrl url(*location);
            // For a valid URL the extension is taken from its path alone, so a query or fragment
            // cannot end up in it; other text is used whole.
            const QString extension = cvni_detail::pathExtension(url.isValid() ? url.path() : *location);
            // The identifier goes out as the signed value of its 64 bits.
            const qint64 id = qint64(persistentID().value_or(0));
            // With extension mp3 and an identifier of 0xFFFFFFFFFFFFFFFF this ends in
            // item.mp3?id=-1; a missing identifier gives id=0. The identifier is fixed here, so a
            // later setPersistentID() does not change a URL already kept.
            c.assetURL = QUrl(QStringLiteral("ipod-library://item/item.%1?id=%2").arg(extension).arg(id));
        }
    }
    return c.assetURL.value_or(QUrl());
}

// Chooses between audio and video first, then refines the choice with the track's flags. The file
// extension has priority over the Has Video flag, which counts only when the extension settles
// nothing.
CVNIMediaType CVNIMediaItem::mediaType() const {
    Cache& c = cache();
    if (c.mediaType)
        return *c.mediaType;
    const bool podcast = m_track.boolValue(Key::Podcast).value_or(false);
    const bool iTunesU = m_track.boolValue(Key::ITunesU).value_or(false);
    bool audio = false;
    bool movie = false;
    const QUrl asset = assetURL();
    if (!asset.isEmpty()) {
        // The extension survives in the path of the asset URL (/item.mp3), while the identifier
        // sits in the query and does not disturb it.
        const QString type = cvni_detail::preferredTypeForExtension(cvni_detail::pathExtension(asset.path()));
        audio = !type.isEmpty() && cvni_detail::typeConformsToAudio(type);
        movie = !type.isEmpty() && cvni_detail::typeConformsToMovie(type);
    }
    bool audioValue = audio;
    // No asset URL, or a type that is neither audio nor movie: the flag decides, and a track
    // without the flag counts as audio.
    if (!audio && !movie) {
        if (m_track.boolValue(Key::HasVideo).value_or(false))
            movie = true;
        else
            audioValue = true;
    }
    // Audio is tested first, so a type that conforms to both audio and movie is treated as audio.
    // Music is the kind for audio with neither flag.
    CVNIMediaType value = 0;
    if (audioValue) {
        if (podcast && iTunesU)
            value = CVNIMediaTypePodcast | CVNIMediaTypeAudioITunesU;
        else if (podcast)
            value = CVNIMediaTypePodcast;
        else if (iTunesU)
            value = CVNIMediaTypeAudioITunesU;
        else
            value = CVNIMediaTypeMusic;
    } else if (movie) {
        // Video flags add up: a podcast that is also a TV show gives 0x400 | 0x200 = 0x600.
        if (podcast)
            value |= CVNIMediaTypeVideoPodcast;
        if (iTunesU)
            value |= CVNIMediaTypeVideoITunesU;
        if (m_track.boolValue(Key::MusicVideo).value_or(false))
            value |= CVNIMediaTypeMusicVideo;
        if (m_track.boolValue(Key::TVShow).value_or(false))
            value |= CVNIMediaTypeTVShow;
        // Movie is the fallback for video without any flag, so it is not combined with the other
        // kinds here.
        if (value == 0)
            value = CVNIMediaTypeMovie;
    }
    c.mediaType = value;
    return value;
}

// A missing name is replaced by a localized text, so callers cannot tell from the result that it
// was missing. A name stored as an empty string is kept as it is.
QString CVNIMediaItem::title() const {
    Cache& c = cache();
    if (!c.title)
        c.title = m_track.stringValue(Key::Name).value_or(cvni_detail::localized(QStringLiteral("Unknown Title")));
    return *c.title;
}

// A missing album is a null QString, not a placeholder text; the sorting and description() rely on
// that difference.
QString CVNIMediaItem::albumTitle() const {
    Cache& c = cache();
    if (!c.albumTitle)
        c.albumTitle = m_track.stringValue(Key::Album);
    return c.albumTitle.value_or(QString());
}

QString CVNIMediaItem::artist() const {
    Cache& c = cache();
    if (!c.artist)
        c.artist = m_track.stringValue(Key::Artist);
    return c.artist.value_or(QString());
}

QString CVNIMediaItem::albumArtist() const {
    Cache& c = cache();
    if (!c.albumArtist) {
        c.albumArtist = m_track.stringValue(Key::AlbumArtist);
        // Falls back to the artist only when the entry is absent; an album artist stored as an
        // empty string stays. The artist is copied, so a later setArtist() leaves this value
        // alone.
        if (!c.albumArtist && !artist().isNull())
            c.albumArtist = artist();
    }
    return c.albumArtist.value_or(QString());
}

QString CVNIMediaItem::composer() const {
    Cache& c = cache();
    if (!c.composer)
        c.composer =
            m_track.stringValue(Key::Composer).value_or(cvni_detail::localized(QStringLiteral("Unknown Composer")));
    return *c.composer;
}

double CVNIMediaItem::playbackDuration() const {
    Cache& c = cache();
    if (!c.playbackDuration) {
        // Milliseconds; a negative count is as good as none.
        const qint64 ms = m_track.integerValue(Key::TotalTime).value_or(0);
        // Converts to seconds: 215500 ms becomes 215.5, and a missing or negative time becomes
        // 0.0.
        c.playbackDuration = ms > 0 ? double(ms) / 1000.0 : 0.0;
    }
    return *c.playbackDuration;
}

// Stays empty when the track has no number, unlike the counts below, which turn a missing entry
// into 0.
std::optional<qint64> CVNIMediaItem::albumTrackNumber() const {
    Cache& c = cache();
    if (!c.albumTrackNumber)
        c.albumTrackNumber = m_track.integerValue(Key::TrackNumber);
    return c.albumTrackNumber;
}

qint64 CVNIMediaItem::albumTrackCount() const {
    Cache& c = cache();
    if (!c.albumTrackCount)
        c.albumTrackCount = m_track.integerValue(Key::TrackCount).value_or(0);
    return *c.albumTrackCount;
}

qint64 CVNIMediaItem::beatsPerMinute() const {
    Cache& c = cache();
    if (!c.beatsPerMinute)
        c.beatsPerMinute = m_track.integerValue(Key::BPM).value_or(0);
    return *c.beatsPerMinute;
}

qint64 CVNIMediaItem::artworkCount() const {
    Cache& c = cache();
    if (!c.artworkCount)
        c.artworkCount = m_track.integerValue(Key::ArtworkCount).value_or(0);
    return *c.artworkCount;
}

// Worked cases: type "remote" in any letter case gives true, type "File" gives false even without
// a location, and a track with neither type nor location gives true.
bool CVNIMediaItem::isCloudItem() const {
    Cache& c = cache();
    if (!c.isCloudItem) {
        // The type decides: "Remote" is stored online, even when a downloaded or streamed copy is listed. Without
        // a type, a track that lists its file is local (libraries of other versions leave the type out of files).
        if (const auto type = m_track.stringValue(Key::TrackType))
            c.isCloudItem = type->compare(QLatin1String("Remote"), Qt::CaseInsensitive) == 0;
        else
            c.isCloudItem = !m_track.contains(Key::Location);
    }
    return *c.isCloudItem;
}

std::shared_ptr<CVNIMediaItemArtwork> CVNIMediaItem::placeholder() const {
    // lock() holds the library for the length of this call; if it has been destroyed, the default
    // library supplies the placeholder.
    auto library = m_library.lock();
    if (!library)
        library = CVNIMediaLibrary::defaultMediaLibrary();
    return library->noArtworkPlaceholderArtwork();
}

// Tries the picture embedded in the track's local file and otherwise answers the placeholder.
// Whichever is found is kept, so the file is not read on every call.
std::shared_ptr<CVNIMediaItemArtwork> CVNIMediaItem::artwork() const {
    Cache& c = cache();
    if (!c.artwork) {
        // A count of 0 skips the file altogether, and a track without the entry counts as 0 too.
        if (artworkCount() == 0)
            c.artwork = placeholder();
        else if (const QUrl url = pathURL(); url.isLocalFile()) {
            const QByteArray data = cvni_detail::readAttachedPicture(url.toLocalFile());
            QImage image;
            // Data that cannot be decoded as an image is treated like no picture at all.
            if (!data.isEmpty() && image.loadFromData(data))
                c.artwork = std::make_shared<CVNIMediaItemArtwork>(image);
            else
                c.artwork = placeholder();
        } else {
            c.artwork = placeholder();
        }
    }
    return c.artwork;
}

// Uses no cache: each call with a local file reads it again. Non-local URLs go straight to the
// placeholder of the default library.
std::shared_ptr<CVNIMediaItemArtwork> CVNIMediaItem::artworkFromURL(const QUrl& url) {
    QImage image;
    const QByteArray data = url.isLocalFile() ? cvni_detail::readAttachedPicture(url.toLocalFile()) : QByteArray();
    if (!data.isEmpty() && image.loadFromData(data))
        return std::make_shared<CVNIMediaItemArtwork>(image);
    return CVNIMediaLibrary::defaultMediaLibrary()->noArtworkPlaceholderArtwork();
}

QImage CVNIMediaItem::artworkImage() const {
    Cache& c = cache();
    if (!c.artworkImage) {
        const auto art = artwork();
        const QImage image = art ? art->imageWithSize(QSizeF()) : QImage();
        // A null image is not kept, so the next call asks the artwork again. Once an image is
        // kept, setArtwork() no longer changes what this getter returns.
        if (!image.isNull())
            c.artworkImage = image;
    }
    return c.artworkImage.value_or(QImage());
}

// Passing an empty optional clears the kept value, and the next read takes the identifier from the
// track again.
void CVNIMediaItem::setPersistentID(std::optional<quint64> v) {
    cache().persistentID = v;
}
// An empty URL is kept as a value too: it hides the track's location instead of restoring it.
void CVNIMediaItem::setPathURL(const QUrl& v) {
    cache().pathURL = v;
}
void CVNIMediaItem::setAssetURL(const QUrl& v) {
    cache().assetURL = v;
}
void CVNIMediaItem::setMediaType(CVNIMediaType v) {
    cache().mediaType = v;
}
// A null string counts as set, so title() then returns null and not the "Unknown Title" text.
void CVNIMediaItem::setTitle(const QString& v) {
    cache().title = v;
}
void CVNIMediaItem::setAlbumTitle(const QString& v) {
    cache().albumTitle = v;
}
void CVNIMediaItem::setArtist(const QString& v) {
    cache().artist = v;
}
void CVNIMediaItem::setAlbumArtist(const QString& v) {
    cache().albumArtist = v;
}
void CVNIMediaItem::setComposer(const QString& v) {
    cache().composer = v;
}
void CVNIMediaItem::setPlaybackDuration(double v) {
    cache().playbackDuration = v;
}
// As with the identifier, an empty optional brings back the track's own number.
void CVNIMediaItem::setAlbumTrackNumber(std::optional<qint64> v) {
    cache().albumTrackNumber = v;
}
void CVNIMediaItem::setAlbumTrackCount(qint64 v) {
    cache().albumTrackCount = v;
}
void CVNIMediaItem::setBeatsPerMinute(qint64 v) {
    cache().beatsPerMinute = v;
}
// Has an effect on artwork() only while no artwork is kept yet.
void CVNIMediaItem::setArtworkCount(qint64 v) {
    cache().artworkCount = v;
}
void CVNIMediaItem::setIsCloudItem(bool v) {
    cache().isCloudItem = v;
}
// A null pointer makes artwork() work the artwork out afresh; an image already kept by
// artworkImage() stays.
void CVNIMediaItem::setArtwork(std::shared_ptr<CVNIMediaItemArtwork> v) {
    cache().artwork = std::move(v);
}
void CVNIMediaItem::setArtworkImage(const QImage& v) {
    cache().artworkImage = v;
}

// Equality rests on the identifier alone, whatever the other fields say. A null object, another
// class or a missing identifier on either side gives false.
bool CVNIMediaItem::isEqual(const std::shared_ptr<const platform::Object>& other) const {
    const auto item = std::dynamic_pointer_cast<const CVNIMediaItem>(other);
    if (!item)
        return false;
    const auto mine = persistentID();
    const auto theirs = item->persistentID();
    return mine && theirs && *mine == *theirs;
}

// The header line uses the getters, so it shows set values and fills the cache, while the entries
// in braces come from the untouched track, sorted by key. The media type is printed in decimal: a
// music video, 0x800, shows as 2048.
QString CVNIMediaItem::description() const {
    const QVariantMap dictionary = m_track.toVariantMap();
    QStringList lines;
    for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it)
        lines.append(QStringLiteral("    \"%1\" = %2;").arg(it.key(), it.value().toString()));
    return QStringLiteral("%1 - %2 - %3 : MediaType %4\n{\n%5\n}")
        .arg(title(), albumTitle().isNull() ? QStringLiteral("(null)") : albumTitle(),
             artist().isNull() ? QStringLiteral("(null)") : artist())
        .arg(mediaType())
        .arg(lines.join(QLatin1Char('\n')));
}

// Orders null before any text, including the empty string, and ignores case: "ABBA" and "abba"
// compare as 0.
int CVNIMediaItem::compareStringsWithNil(const QString& a, const QString& b) {
    if (a.isNull() && b.isNull())
        return 0;
    if (a.isNull())
        return -1;
    if (b.isNull())
        return 1;
    const int r = QString::localeAwareCompare(a.toCaseFolded(), b.toCaseFolded());
    // Only the sign of localeAwareCompare() has a meaning, so it is reduced to -1, 0 or 1.
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Applies the same null-first order to the items themselves, so a list with null items can be
// sorted without calling a getter on them.
static int compareItems(const CVNIMediaItemPtr& a, const CVNIMediaItemPtr& b,
                        QString (CVNIMediaItem::*getter)() const) {
    if (!a && !b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    return CVNIMediaItem::compareStringsWithNil(((*a).*getter)(), ((*b).*getter)());
}

// Items without an artist come first, since artist() gives null for them; the album artist is not
// consulted.
int CVNIMediaItem::compareArtistFromMediaItem(const CVNIMediaItemPtr& a, const CVNIMediaItemPtr& b) {
    return compareItems(a, b, &CVNIMediaItem::artist);
}

// Compares album titles only, so equally named albums of different artists compare as 0.
int CVNIMediaItem::compareAlbumFromMediaItem(const CVNIMediaItemPtr& a, const CVNIMediaItemPtr& b) {
    return compareItems(a, b, &CVNIMediaItem::albumTitle);
}
