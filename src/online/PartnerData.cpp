/*
 * Turns the catalogue's JSON into partners and lessons and keeps their pictures and lesson lists
 * up to date from cached downloads. The fromJSON functions fill in plain fields; the
 * FromJSONDictionary functions build on them and attach downloads. A download first checks the new
 * bytes, then hands accepted contents to its owner, which stores them and tells the observers in
 * changeObservers(). Until that happens, image() and lessonDataArray() fall back on the cache when
 * asked. Downloads refer to their owners weakly, so an owner may go away while a transfer is still
 * running.
 */
#include "online/PartnerData.h"

#include "online/OnlineNetwork.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"

#include <QFile>
#include <QJsonDocument>
#include <QPainter>
#include <QPainterPath>

namespace PartnerJSON {

QString text(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return {};
    const QString text = value.toString();
    return text.isNull() ? QStringLiteral("") : text; // an empty text is there, not missing
}

// Strict parsing makes a malformed address invalid instead of repairing it, so it comes back as an
// empty URL, the same as a missing one. Callers need only test isEmpty().
QUrl webURL(const QJsonObject& object, const QString& key) {
    const QString value = text(object, key);
    if (value.isEmpty())
        return {};
    const QUrl url(value, QUrl::StrictMode);
    return OnlineNetwork::isFetchableURL(url) ? url : QUrl();
}

// An empty array counts as no list, so {"lessons": []} gives nothing, just like broken JSON or a
// top-level array.
std::optional<QJsonArray> listArray(const QByteArray& data, const QString& key) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue list = document.object().value(key);
    if (!list.isArray() || list.toArray().isEmpty())
        return std::nullopt;
    return list.toArray();
}

} // namespace PartnerJSON

namespace {
QString rootOr(const QString& cacheRoot) {
    return cacheRoot.isEmpty() ? CVNURLCachedDownload::defaultCacheRoot() : cacheRoot;
}

// Decodes the whole picture rather than trusting a file type, so an error page sent in place of an
// image is refused and the cached picture stays.
bool decodesAsImage(const QByteArray& bytes) {
    return !QImage::fromData(bytes).isNull();
}

// The cached download of an image: only an image replaces the cached one; every change is announced.
template <typename Owner>
CVNURLCachedDownload::Ptr imageDownload(const QUrl& url, const std::shared_ptr<Owner>& owner, const QString& cacheRoot,
                                        std::function<void(const std::shared_ptr<Owner>&)> announce) {
    // The owner holds the download and the download holds these callbacks; a strong pointer here
    // would close the ring and keep both alive for good.
    std::weak_ptr<Owner> weak = owner;
    return CVNURLCachedDownload::cachedDownloadForRemoteURL(
        url,
        [](CVNURLCachedDownload&, const QUrl&, const QUrl&, const QByteArray& bytes) { return decodesAsImage(bytes); },
        [weak, announce](CVNURLCachedDownload&, const QUrl&, const QByteArray& contents) {
            auto me = weak.lock();
            if (!me)
                return;
            // Bytes that don't decode leave the owner's present picture alone.
            const QImage image = QImage::fromData(contents);
            if (!image.isNull())
                me->setDecodedImage(image);
            announce(me);
        },
        rootOr(cacheRoot), CVNURLDownload::kImageMaximumLength);
}

QImage placeholderImage() {
    // A small "catalogue unavailable" mark: three arcs over a dot.
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so without this fill the background would show random
    // colours.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(90, 140, 200), 5, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    for (int i = 0; i < 3; ++i) {
        // The radii are 12, 24 and 36 around the point (32, 50). drawArc counts in sixteenths of a
        // degree, anticlockwise from three o'clock, so each arc runs from 45 to 135 degrees,
        // opening upwards. The largest reaches up to y = 50 - 36 = 14, which leaves room for the
        // 5-pixel pen inside the 64-pixel image.
        const int r = 12 + i * 12;
        painter.drawArc(QRectF(32 - r, 50 - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
    }
    // Without a pen the dot keeps its radius of 4; the wide outline would otherwise thicken it.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(90, 140, 200));
    painter.drawEllipse(QPointF(32, 50), 4, 4);
    return image;
}
} // namespace

// ----- lessons

PartnerLessonData::Ptr PartnerLessonData::partnerLessonDataFromJSONDictionary(const QJsonValue& value,
                                                                              const QString& cacheRoot) {
    // The lesson must already be held by a shared pointer here, because the download takes a weak
    // reference to it.
    auto lesson = lessonFromJSON(value);
    if (lesson && !lesson->imageURL.isEmpty())
        lesson->m_imageDownload =
            imageDownload<PartnerLessonData>(lesson->imageURL, lesson, cacheRoot, [](const Ptr& me) {
                // The observer is looked up when the picture changes, not when the lesson is
                // built, so one installed or replaced later is still the one that hears of it.
                if (PartnerData::changeObservers().lessonChanged)
                    PartnerData::changeObservers().lessonChanged(me);
            });
    return lesson;
}

// Even {} gives a lesson: its texts are null and its URLs empty, and users of the fields must
// allow for that.
PartnerLessonData::Ptr PartnerLessonData::lessonFromJSON(const QJsonValue& value) {
    if (!value.isObject())
        return nullptr;
    const QJsonObject o = value.toObject();
    auto lesson = std::make_shared<PartnerLessonData>();
    lesson->song = PartnerJSON::text(o, QStringLiteral("song"));
    lesson->downloadAction = PartnerJSON::text(o, QStringLiteral("downloadAction"));
    lesson->iTunesURL = PartnerJSON::webURL(o, QStringLiteral("iTunesURL"));
    lesson->songURL = PartnerJSON::webURL(o, QStringLiteral("songURL"));
    lesson->artistName = PartnerJSON::text(o, QStringLiteral("artistName"));
    lesson->album = PartnerJSON::text(o, QStringLiteral("album"));
    lesson->lessonDescription = PartnerJSON::text(o, QStringLiteral("lessonDescription"));
    lesson->lessonURL = PartnerJSON::webURL(o, QStringLiteral("lessonURL"));
    lesson->marksURL = PartnerJSON::webURL(o, QStringLiteral("marksURL"));
    lesson->instrument = PartnerJSON::text(o, QStringLiteral("instrument"));
    lesson->imageURL = PartnerJSON::webURL(o, QStringLiteral("imageURL"));
    return lesson;
}

// Replaces the picture after a refresh; image() then returns the new one without going back to the
// cache.
void PartnerLessonData::setDecodedImage(const QImage& image) {
    m_image = image;
}

// Decodes the cached contents on first use and keeps the result. While they don't decode, m_image
// stays null and each call tries again.
QImage PartnerLessonData::image() {
    if (m_image.isNull() && m_imageDownload)
        m_image = QImage::fromData(m_imageDownload->contents());
    return m_image;
}

// Without an image download the block isn't called at all, so a caller must not wait for it. It is
// also dropped when the lesson is gone by the time the contents arrive.
void PartnerLessonData::imageWithCompletionBlock(ImageBlock block) {
    if (!block || !m_imageDownload)
        return;
    std::weak_ptr<PartnerLessonData> weak = weak_from_this();
    // The block gets image(), not the raw bytes. A picture decoded earlier is passed even when
    // there is an error, so the two can come together.
    m_imageDownload->getFileContentsWithCompletionBlock([weak, block](const QByteArray&, const platform::Error* error) {
        if (auto me = weak.lock())
            block(me->image(), error);
    });
}

void PartnerLessonData::refresh() {
    if (m_imageDownload)
        m_imageDownload->refresh();
}

QString PartnerLessonData::debugDescription() const {
    // One arg() call with all four texts fills the places in a single pass, so a "%2" inside a
    // song title is not taken for a place.
    return QStringLiteral("%1\n%2\n%3\n%4").arg(song, lessonDescription, imageURL.toString(), lessonURL.toString());
}

// ----- partners

PartnerDataChange& PartnerData::changeObservers() {
    static PartnerDataChange observers;
    return observers;
}

PartnerData::Ptr PartnerData::partnerFromJSON(const QJsonValue& value) {
    if (!value.isObject())
        return nullptr;
    const QJsonObject o = value.toObject();
    const QString name = PartnerJSON::text(o, QStringLiteral("name"));
    // Only a missing or non-text name is refused: {"name": 5} gives no partner, while a name that
    // is present but empty does.
    if (name.isNull())
        return nullptr;
    auto partner = std::make_shared<PartnerData>();
    partner->name = name;
    partner->about = PartnerJSON::text(o, QStringLiteral("about"));
    partner->imageURL = PartnerJSON::webURL(o, QStringLiteral("imageURL"));
    partner->lessonDataURL = PartnerJSON::webURL(o, QStringLiteral("lessonDataURL"));
    partner->webPageURL = PartnerJSON::webURL(o, QStringLiteral("webPageURL"));
    return partner;
}

PartnerData::Ptr PartnerData::partnerDataFromJSONDictionary(const QJsonValue& value, const QString& cacheRoot) {
    auto partner = partnerFromJSON(value);
    if (!partner)
        return nullptr;
    // Kept as given, even when empty, because lessonDataArray() passes it on to lessons built
    // later; rootOr() turns it into a real folder for each download.
    partner->m_cacheRoot = cacheRoot;
    auto announce = [](const Ptr& me) {
        if (changeObservers().partnerChanged)
            changeObservers().partnerChanged(me);
    };
    if (!partner->imageURL.isEmpty())
        partner->m_imageDownload = imageDownload<PartnerData>(partner->imageURL, partner, cacheRoot, announce);
    if (!partner->lessonDataURL.isEmpty()) {
        std::weak_ptr<PartnerData> weak = partner;
        partner->m_lessonDownload = CVNURLCachedDownload::cachedDownloadForRemoteURL(
            partner->lessonDataURL,
            [cacheRoot](CVNURLCachedDownload&, const QUrl&, const QUrl&, const QByteArray& bytes) {
                // A new list replaces the cached one only if at least one element gives a lesson:
                // {"lessons": [1]} is refused, {"lessons": [{}]} is accepted.
                return !lessonDataArrayFromJSONData(bytes, cacheRoot).isEmpty();
            },
            [weak, cacheRoot, announce](CVNURLCachedDownload&, const QUrl&, const QByteArray& contents) {
                const auto lessons = lessonDataArrayFromJSONData(contents, cacheRoot);
                if (lessons.isEmpty())
                    return;
                // The list is swapped on the main queue, where the catalogue is used. The partner
                // is looked up again there, since it may have gone while the block was waiting.
                platform::DispatchQueue::main()->async([weak, lessons, announce] {
                    if (auto me = weak.lock()) {
                        me->m_lessons = lessons;
                        me->m_lessonsLoaded = true;
                        announce(me);
                    }
                });
            },
            rootOr(cacheRoot));
    }
    return partner;
}

// Has no URLs and no downloads, so refresh() and the completion-block methods do nothing on it.
// Its picture is set directly and needs no cache.
PartnerData::Ptr PartnerData::placeholderPartnerData() {
    auto partner = std::make_shared<PartnerData>();
    partner->name = QStringLiteral("Vellora");
    partner->about = platform::localizedString(QStringLiteral("Download Error"));
    partner->m_image = placeholderImage();
    partner->m_placeholder = true;
    partner->m_lessonsLoaded = true;
    return partner;
}

void PartnerData::setDecodedImage(const QImage& image) {
    m_image = image;
}

QImage PartnerData::image() {
    if (m_image.isNull() && m_imageDownload)
        m_image = QImage::fromData(m_imageDownload->contents());
    return m_image;
}

void PartnerData::imageWithCompletionBlock(ImageBlock block) {
    if (!block || !m_imageDownload)
        return;
    std::weak_ptr<PartnerData> weak = weak_from_this();
    m_imageDownload->getFileContentsWithCompletionBlock([weak, block](const QByteArray&, const platform::Error* error) {
        if (auto me = weak.lock())
            block(me->image(), error);
    });
}

// Reads the cache file only while no lessons are held. A file that gives none is deleted by the
// reader, so a later call finds nothing until a download writes it again.
QList<PartnerLessonData::Ptr> PartnerData::lessonDataArray() {
    if (m_lessons.isEmpty() && m_lessonDownload) {
        const QUrl file = m_lessonDownload->localCacheFileURL();
        if (!file.isEmpty() && QFile::exists(file.toLocalFile()))
            m_lessons = partnerLessonArrayFromJSONFileURL(file, m_cacheRoot);
    }
    return m_lessons;
}

// Ignores the bytes it is given and passes on lessonDataArray(): the lessons already held, or else
// those in the cache file. Without a lesson download the block isn't called.
void PartnerData::partnerLessonDataArrayWithCompletionBlock(LessonsBlock block) {
    if (!block || !m_lessonDownload)
        return;
    std::weak_ptr<PartnerData> weak = weak_from_this();
    m_lessonDownload->getFileContentsWithCompletionBlock(
        [weak, block](const QByteArray&, const platform::Error* error) {
            if (auto me = weak.lock())
                block(me->lessonDataArray(), error);
        });
}

// Renews this partner's own list and picture; the lessons' pictures are not refreshed from here.
void PartnerData::refresh() {
    if (m_lessonDownload)
        m_lessonDownload->refresh();
    if (m_imageDownload)
        m_imageDownload->refresh();
}

QString PartnerData::debugDescription() const {
    return QStringLiteral("%1\n%2\n%3\n%4").arg(name, about, imageURL.toString(), lessonDataURL.toString());
}

// Checks the outer shape only: {"lessons": [1]} passes here yet gives no lesson below.
std::optional<QJsonArray> PartnerData::lessonJSONArrayFromData(const QByteArray& data) {
    return PartnerJSON::listArray(data, QStringLiteral("lessons"));
}

// Elements that aren't objects are skipped and the rest keep their order, so an object, a 5 and
// another object give two lessons.
QList<PartnerLessonData::Ptr> PartnerData::lessonDataArrayFromJSONData(const QByteArray& data,
                                                                       const QString& cacheRoot) {
    return PartnerJSON::listItems<PartnerLessonData>(data, QStringLiteral("lessons"), [&](const QJsonValue& value) {
        return PartnerLessonData::partnerLessonDataFromJSONDictionary(value, cacheRoot);
    });
}

// Reading stops at 16 << 20 = 16777216 bytes. A longer file is cut there, no longer parses as JSON
// and is therefore deleted, as is one that can't be opened.
QList<PartnerLessonData::Ptr> PartnerData::partnerLessonArrayFromJSONFileURL(const QUrl& file,
                                                                             const QString& cacheRoot) {
    return PartnerJSON::listFileItems<PartnerLessonData>(
        file, [&](const QByteArray& bytes) { return lessonDataArrayFromJSONData(bytes, cacheRoot); });
}
