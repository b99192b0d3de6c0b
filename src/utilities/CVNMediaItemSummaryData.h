#pragma once

#include "platform/foundation/KeyedArchiver.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

// A summary of one song (title, album, artist, persistent identifier) that the play queue carries so that it
// can be shown and restored even when the song is gone. Null texts and an empty identifier are absent.
class CVNMediaItemSummaryData : public platform::Coding {
public:
    static inline const QString kClassName = QStringLiteral("CVNMediaItemSummaryData");

    CVNMediaItemSummaryData() = default;
    CVNMediaItemSummaryData(QString title, QString album, QString artist, std::optional<qint64> persistentID)
        : m_title(std::move(title)), m_album(std::move(album)), m_artist(std::move(artist)),
          m_persistentID(persistentID) {}

    const QString& title() const { return m_title; }
    void setTitle(const QString& v) { m_title = v; }
    const QString& album() const { return m_album; }
    void setAlbum(const QString& v) { m_album = v; }
    const QString& artist() const { return m_artist; }
    void setArtist(const QString& v) { m_artist = v; }
    std::optional<qint64> persistentID() const { return m_persistentID; }
    void setPersistentID(std::optional<qint64> v) { m_persistentID = v; }

    // "album - artist" from the trimmed texts, one of them, or null.
    QString albumArtistTitleString() const;
    // Equal texts and identifiers; a value absent here never counts as equal.
    bool isEqualToMediaItemSummaryData(const CVNMediaItemSummaryData& other) const;
    bool operator==(const CVNMediaItemSummaryData& other) const { return isEqualToMediaItemSummaryData(other); }
    std::shared_ptr<CVNMediaItemSummaryData> copy() const { return std::make_shared<CVNMediaItemSummaryData>(*this); }
    QString description() const;

    // The summaries in the form a property-list file holds (one dictionary of the archived keys each), and back from
    // that form, from archived data or from the objects themselves. An entry that is none of them becomes an empty
    // summary, so each index keeps its song.
    QVariantMap propertyList() const;
    static std::shared_ptr<const CVNMediaItemSummaryData> fromPropertyList(const QVariant& value);
    static QVariantList propertyListArray(const QVariantList& summaries);
    static QVariantList summaryArrayFromPropertyList(const QVariantList& list);

    QString archiveClassName() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static platform::CodingPtr initWithCoder(platform::KeyedUnarchiver& coder);
    // Allows the class in an unarchiver.
    static void registerWithUnarchiver(platform::KeyedUnarchiver& unarchiver) {
        unarchiver.setClass(kClassName, &CVNMediaItemSummaryData::initWithCoder);
    }

private:
    QString m_title;
    QString m_album;
    QString m_artist;
    std::optional<qint64> m_persistentID;
};

// propertyListArray for a list saved again and again (a play queue can hold a whole library): the same list, still
// shared with the one last given, gives the same dictionaries without making them anew. A changed list is a new one
// (the lists are shared by value), so it is made again.
class CVNMediaItemSummaryPropertyListCache {
public:
    QVariantList propertyListArray(const QVariantList& summaries);

private:
    std::optional<QVariantList> m_source;
    QVariantList m_propertyLists;
};
