#pragma once

#include "online/CVNURLCachedDownload.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class PartnerLessonData;
class PartnerData;

// Who hears that a partner's or a lesson's image or lesson list changed (main thread).
struct PartnerDataChange {
    std::function<void(const std::shared_ptr<PartnerData>& partner)> partnerChanged;
    std::function<void(const std::shared_ptr<PartnerLessonData>& lesson)> lessonChanged;
};

namespace PartnerJSON {
// A text value of the object, or a null text when missing or of another type.
QString text(const QJsonObject& object, const QString& key);
// An http or https URL of the object; anything else counts as missing.
QUrl webURL(const QJsonObject& object, const QString& key);
// The array under `key` of a top-level object, when it has at least one element.
std::optional<QJsonArray> listArray(const QByteArray& data, const QString& key);
// Builds an item from every element of the list that gives one, in order.
template <typename Item, typename Make>
QList<std::shared_ptr<Item>> listItems(const QByteArray& data, const QString& key, Make make) {
    QList<std::shared_ptr<Item>> items;
    if (const auto array = listArray(data, key))
        for (const QJsonValue& value : *array)
            if (auto item = make(value))
                items.append(item);
    return items;
}
// The bytes of a cached list file (at most 16 MB); the file is deleted when `parse` makes nothing of them.
template <typename Item, typename Parse> QList<std::shared_ptr<Item>> listFileItems(const QUrl& file, Parse parse) {
    QByteArray bytes;
    {
        QFile in(file.toLocalFile());
        if (in.open(QIODevice::ReadOnly))
            bytes = in.read(qint64(16) << 20);
    }
    QList<std::shared_ptr<Item>> items = parse(bytes);
    if (items.isEmpty())
        QFile::remove(file.toLocalFile());
    return items;
}
} // namespace PartnerJSON

// One lesson of a partner's list.
class PartnerLessonData : public std::enable_shared_from_this<PartnerLessonData> {
public:
    using Ptr = std::shared_ptr<PartnerLessonData>;
    using ImageBlock = std::function<void(const QImage& image, const platform::Error* error)>;

    // None when the value is not an object. Every object gives a lesson; one with an image starts its download.
    static Ptr partnerLessonDataFromJSONDictionary(const QJsonValue& value, const QString& cacheRoot = {});
    // The fields alone, without starting any download.
    static Ptr lessonFromJSON(const QJsonValue& value);

    QString song, downloadAction, artistName, album, lessonDescription, instrument;
    QUrl iTunesURL, songURL, lessonURL, marksURL, imageURL;

    QImage image();
    void imageWithCompletionBlock(ImageBlock block);
    void refresh();
    CVNURLCachedDownload::Ptr partnerImageDownload() const { return m_imageDownload; }
    QString debugDescription() const;
    // A decoded image from the refreshed cache file.
    void setDecodedImage(const QImage& image);

private:
    QImage m_image;
    CVNURLCachedDownload::Ptr m_imageDownload;
};

// One lesson partner.
class PartnerData : public std::enable_shared_from_this<PartnerData> {
public:
    using Ptr = std::shared_ptr<PartnerData>;
    using ImageBlock = PartnerLessonData::ImageBlock;
    using LessonsBlock =
        std::function<void(const QList<PartnerLessonData::Ptr>& lessons, const platform::Error* error)>;

    // None without a "name". One with an image or a lesson list starts their downloads.
    static Ptr partnerDataFromJSONDictionary(const QJsonValue& value, const QString& cacheRoot = {});
    // The fields alone, without starting any download.
    static Ptr partnerFromJSON(const QJsonValue& value);
    static Ptr placeholderPartnerData();

    QString name, about;
    QUrl webPageURL, imageURL, lessonDataURL;

    QImage image();
    void imageWithCompletionBlock(ImageBlock block);
    QList<PartnerLessonData::Ptr> lessonDataArray();
    void partnerLessonDataArrayWithCompletionBlock(LessonsBlock block);
    void refresh();
    CVNURLCachedDownload::Ptr partnerImageDownload() const { return m_imageDownload; }
    CVNURLCachedDownload::Ptr lessonDownload() const { return m_lessonDownload; }
    bool isPlaceholder() const { return m_placeholder; }
    QString debugDescription() const;
    void setDecodedImage(const QImage& image);

    // Parsing of lesson lists.
    static std::optional<QJsonArray> lessonJSONArrayFromData(const QByteArray& data);
    static QList<PartnerLessonData::Ptr> lessonDataArrayFromJSONData(const QByteArray& data,
                                                                     const QString& cacheRoot = {});
    // Deletes the file when it yields no lesson.
    static QList<PartnerLessonData::Ptr> partnerLessonArrayFromJSONFileURL(const QUrl& file,
                                                                           const QString& cacheRoot = {});

    // The observers of every partner and lesson (the catalogue puts its own in place).
    static PartnerDataChange& changeObservers();

private:
    QImage m_image;
    QList<PartnerLessonData::Ptr> m_lessons;
    bool m_lessonsLoaded = false;
    bool m_placeholder = false;
    QString m_cacheRoot;
    CVNURLCachedDownload::Ptr m_imageDownload;
    CVNURLCachedDownload::Ptr m_lessonDownload;
};

Q_DECLARE_METATYPE(PartnerData::Ptr)
Q_DECLARE_METATYPE(PartnerLessonData::Ptr)
