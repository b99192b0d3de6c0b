/*
 * Holds the catalogue's list of partners, loads it from the cache or the network, and carries out
 * what a user asks of a lesson: fetch its song or marks, or open its page. start() connects the
 * controller to the partners' and lessons' change observers and sets up the list's download. A new
 * list is parsed, put in place on the main queue and announced through post(), which also passes
 * on changes to single partners and lessons. Until a list has arrived, partnerDataArray() serves
 * the cached file or a placeholder.
 */
#include "online/PartnersDataController.h"

#include "app/AppServices.h"
#include "online/CVNURLDownloadManager.h"
#include "online/OnlineNetwork.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"

#include <QDesktopServices>
#include <QFile>

namespace {
// The slot is created on first use, which avoids any dependence on the order in which globals are
// built.
PartnersDataController::Ptr& sharedSlot() {
    static PartnersDataController::Ptr controller;
    return controller;
}
} // namespace

PartnersDataController::Ptr PartnersDataController::sharedPartnersDataController() {
    static std::mutex creation;
    // Keeps two simultaneous first callers from each creating a controller.
    std::lock_guard lock(creation);
    if (!sharedSlot())
        sharedSlot() = create(defaultPartnerDataURL());
    return sharedSlot();
}

// Passing null empties the slot, and the next sharedPartnersDataController() then builds a new
// controller from the default address.
void PartnersDataController::setShared(Ptr controller) {
    sharedSlot() = std::move(controller);
}

QUrl PartnersDataController::defaultPartnerDataURL() {
    const QString key = QStringLiteral("partnerDataURL");
    QString text = platform::localizedString(key, QStringLiteral("Localizable"), QString());
    // A lookup that gives back the key itself counts as a missing entry, so the setting is
    // consulted instead.
    if (text.isEmpty() || text == key)
        text = AppServices::setting(key);
    const QUrl url(text, QUrl::StrictMode);
    // The scheme is tested separately because isFetchableURL also lets http through; an http
    // address gives an empty URL here, and so no list download.
    return url.scheme() == QStringLiteral("https") && OnlineNetwork::isFetchableURL(url) ? url : QUrl();
}

// Construction and start() are separate steps because weak_from_this() is still empty inside a
// constructor. An object made without create() has no observers connected and no download.
PartnersDataController::Ptr PartnersDataController::create(const QUrl& partnerDataURL, const QString& cacheRoot) {
    auto controller = std::make_shared<PartnersDataController>(partnerDataURL, cacheRoot);
    controller->start();
    return controller;
}

PartnersDataController::PartnersDataController(const QUrl& partnerDataURL, const QString& cacheRoot)
    : m_partnerDataURL(partnerDataURL), m_cacheRoot(cacheRoot) {
    openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

void PartnersDataController::start() {
    // The observers are static and outlive the controller, so they hold it weakly. Starting
    // another controller replaces them, and the earlier one no longer hears of changes to partners
    // or lessons.
    std::weak_ptr<PartnersDataController> weak = weak_from_this();
    auto& observers = PartnerData::changeObservers();
    observers.partnerChanged = [weak](const PartnerData::Ptr& partner) {
        if (auto me = weak.lock())
            me->post(partner, nullptr);
    };
    observers.lessonChanged = [weak](const PartnerLessonData::Ptr& lesson) {
        if (auto me = weak.lock())
            me->post(nullptr, lesson);
    };
    // Comes after the observers are set, so a controller without an address still passes on
    // changes to partners built elsewhere.
    if (!OnlineNetwork::isFetchableURL(m_partnerDataURL))
        return;
    const QString root = m_cacheRoot.isEmpty() ? CVNURLCachedDownload::defaultCacheRoot() : m_cacheRoot;
    // Partners receive the root as given, not the resolved folder, and resolve it themselves by
    // the same rule.
    const QString cacheRoot = m_cacheRoot;
    m_urlCachedDownload = CVNURLCachedDownload::cachedDownloadForRemoteURL(
        m_partnerDataURL,
        [](CVNURLCachedDownload&, const QUrl&, const QUrl&, const QByteArray& bytes) {
            return partnerJSONArrayFromData(bytes).has_value();
        },
        [weak, cacheRoot](CVNURLCachedDownload&, const QUrl&, const QByteArray& contents) {
            // The check above looks only at the outer shape. {"partners": [{}]} passes it but
            // gives no partner, as the entry has no name, and the present list then stays.
            const auto partners = partnerDataArrayFromJSONData(contents, cacheRoot);
            if (partners.isEmpty())
                return;
            platform::DispatchQueue::main()->async([weak, partners] {
                if (auto me = weak.lock()) {
                    me->m_partners = partners;
                    // Marks the list as loaded so that partnerDataArray() doesn't later put the
                    // cached file's partners over the downloaded ones.
                    me->m_partnersLoaded = true;
                    me->post(nullptr, nullptr);
                }
            });
        },
        root);
}

QList<PartnerData::Ptr> PartnersDataController::partnerDataArray() {
    if (!m_partnersLoaded) {
        // Set before reading, so the cache file is tried once at most; if it gives nothing, the
        // placeholder stays until a download replaces it.
        m_partnersLoaded = true;
        QList<PartnerData::Ptr> partners;
        if (m_urlCachedDownload) {
            const QUrl file = m_urlCachedDownload->localCacheFileURL();
            if (!file.isEmpty() && QFile::exists(file.toLocalFile()))
                partners = partnerDataArrayFromJSONFileURL(file, m_cacheRoot);
        }
        m_partners = partners.isEmpty() ? QList<PartnerData::Ptr>{PartnerData::placeholderPartnerData()} : partners;
    }
    return m_partners;
}

void PartnersDataController::refresh() {
    if (m_urlCachedDownload)
        m_urlCachedDownload->refresh();
    // Loads the cached list first if nobody has asked for it yet. The loop runs over its own copy,
    // so a list swapped in meanwhile doesn't disturb it.
    for (const auto& partner : partnerDataArray())
        partner->refresh();
}

// Tokens count up from 1 and are not handed out again after removal, so an old token can't remove
// a newer observer. The observer must not be empty, because post() calls it without a test.
int PartnersDataController::addChangeObserver(ChangeObserver observer) {
    const int token = m_nextToken++;
    m_observers.emplace_back(token, std::move(observer));
    return token;
}

void PartnersDataController::removeChangeObserver(int token) {
    std::erase_if(m_observers, [token](const auto& entry) { return entry.first == token; });
}

void PartnersDataController::post(const PartnerData::Ptr& partner, const PartnerLessonData::Ptr& lesson) {
    // Works on a copy so that an observer may add or remove observers while being called. If the
    // first removes the second, the second is still called this once.
    const auto observers = m_observers;
    for (const auto& entry : observers)
        entry.second(partner, lesson);
}

std::optional<QJsonArray> PartnersDataController::partnerJSONArrayFromData(const QByteArray& data) {
    return PartnerJSON::listArray(data, QStringLiteral("partners"));
}

// Entries without a name are left out; the others keep their order.
QList<PartnerData::Ptr> PartnersDataController::partnerDataArrayFromJSONData(const QByteArray& data,
                                                                             const QString& cacheRoot) {
    return PartnerJSON::listItems<PartnerData>(data, QStringLiteral("partners"), [&](const QJsonValue& value) {
        return PartnerData::partnerDataFromJSONDictionary(value, cacheRoot);
    });
}

QList<PartnerData::Ptr> PartnersDataController::partnerDataArrayFromJSONFileURL(const QUrl& file,
                                                                                const QString& cacheRoot) {
    return PartnerJSON::listFileItems<PartnerData>(
        file, [&](const QByteArray& bytes) { return partnerDataArrayFromJSONData(bytes, cacheRoot); });
}

void PartnersDataController::enqueueLessonFile(const QUrl& url, SuccessBlock completion) {
    auto manager = CVNURLDownloadManager::sharedCVNURLDownloadManager();
    // The completion block travels with the manager's own queue, so it refers to the manager
    // weakly instead of keeping it alive.
    std::weak_ptr<CVNURLDownloadManager> weakManager = manager;
    manager->enqueueDownloadWithURL(url, {}, [weakManager, completion](const CVNURLDownload::Ptr& download) {
        // The manager's default block runs before the caller's, so the usual handling of a
        // finished file is done by the time the caller hears of it.
        if (auto m = weakManager.lock(); m && m->defaultCompletionBlock())
            m->defaultCompletionBlock()(download);
        // Any other end of the download, such as a failure, is reported as false.
        if (completion)
            completion(download->downloadStatus() == kCVNURLDownloadStatusComplete);
    });
}

// A direct song address wins over the iTunes page. For the page, success means only that the
// lesson had one to open; what openURL returns is not considered. With neither address the
// completion gets false at once.
void PartnersDataController::downloadSongFromPartnerLessonData(const PartnerLessonData::Ptr& lesson,
                                                               SuccessBlock completion) {
    if (lesson && OnlineNetwork::isFetchableURL(lesson->songURL)) {
        enqueueLessonFile(lesson->songURL, std::move(completion));
    } else if (lesson && OnlineNetwork::isFetchableURL(lesson->iTunesURL)) {
        if (openURL)
            openURL(lesson->iTunesURL);
        if (completion)
            completion(true);
    } else if (completion) {
        completion(false);
    }
}

// Unlike the song there is no page to fall back on: without a usable address the completion gets
// false before this returns.
void PartnersDataController::downloadMarksFromPartnerLessonData(const PartnerLessonData::Ptr& lesson,
                                                                SuccessBlock completion) {
    if (lesson && OnlineNetwork::isFetchableURL(lesson->marksURL))
        enqueueLessonFile(lesson->marksURL, std::move(completion));
    else if (completion)
        completion(false);
}

void PartnersDataController::openLessonURLFromPartnerLessonData(const PartnerLessonData::Ptr& lesson) {
    // The address is tested again because the lesson's fields are public and may not have come
    // through the JSON parser.
    if (lesson && OnlineNetwork::isFetchableURL(lesson->lessonURL) && openURL)
        openURL(lesson->lessonURL);
}
