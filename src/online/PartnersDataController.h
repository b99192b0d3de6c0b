#pragma once

#include "online/PartnerData.h"

#include <QList>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

// The lesson catalogue: the partners and their lessons, fetched as JSON lists and cached on disk, with their
// images. Main thread.
class PartnersDataController : public std::enable_shared_from_this<PartnersDataController> {
public:
    using Ptr = std::shared_ptr<PartnersDataController>;
    using SuccessBlock = std::function<void(bool success)>;
    // What changed: the controller's list (both null), a partner or a lesson.
    using ChangeObserver = std::function<void(const PartnerData::Ptr& partner, const PartnerLessonData::Ptr& lesson)>;

    static Ptr sharedPartnersDataController();
    static void setShared(Ptr controller);
    // The partner list at `url` (none: only the placeholder), cached under `cacheRoot` (empty: the default).
    static Ptr create(const QUrl& partnerDataURL, const QString& cacheRoot = {});
    // The catalogue's address: the "partnerDataURL" entry of the "Localizable" table, else the setting
    // "services/partnerDataURL"; only https.
    static QUrl defaultPartnerDataURL();

    QUrl partnerDataURL() const { return m_partnerDataURL; }
    CVNURLCachedDownload::Ptr urlCachedDownload() const { return m_urlCachedDownload; }
    QList<PartnerData::Ptr> partnerDataArray();
    void refresh();

    void downloadSongFromPartnerLessonData(const PartnerLessonData::Ptr& lesson, SuccessBlock completion);
    void downloadMarksFromPartnerLessonData(const PartnerLessonData::Ptr& lesson, SuccessBlock completion);
    void openLessonURLFromPartnerLessonData(const PartnerLessonData::Ptr& lesson);
    // Opens pages with the desktop (tests put their own in place).
    std::function<bool(const QUrl& url)> openURL;

    int addChangeObserver(ChangeObserver observer);
    void removeChangeObserver(int token);

    static std::optional<QJsonArray> partnerJSONArrayFromData(const QByteArray& data);
    static QList<PartnerData::Ptr> partnerDataArrayFromJSONData(const QByteArray& data, const QString& cacheRoot = {});
    // Deletes the file when it yields no partner.
    static QList<PartnerData::Ptr> partnerDataArrayFromJSONFileURL(const QUrl& file, const QString& cacheRoot = {});

    PartnersDataController(const QUrl& partnerDataURL, const QString& cacheRoot);

private:
    void start();
    void post(const PartnerData::Ptr& partner, const PartnerLessonData::Ptr& lesson);
    void enqueueLessonFile(const QUrl& url, SuccessBlock completion);

    QUrl m_partnerDataURL;
    QString m_cacheRoot;
    CVNURLCachedDownload::Ptr m_urlCachedDownload;
    QList<PartnerData::Ptr> m_partners;
    bool m_partnersLoaded = false;
    std::vector<std::pair<int, ChangeObserver>> m_observers;
    int m_nextToken = 1;
};
