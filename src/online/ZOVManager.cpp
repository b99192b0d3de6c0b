/*
 * Collects small usage events in a queue and posts the one at the head on a timer tick, as JSON
 * signed with HMAC-SHA1. The reply then decides whether the event leaves the queue, how long the
 * next wait is and which server comes first. Activation merges the events saved in the file,
 * starts the timer and follows reachability; deactivation stops both and writes the queue back.
 * The timer and reply callbacks hold weak pointers, so a late tick or answer finds nothing to do
 * once the manager is gone.
 */
#include "online/ZOVManager.h"

#include "app/AppServices.h"
#include "model/CVNMediaItemLocalData.h"
#include "online/OnlineNetwork.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "utilities/CVNFileManager.h"
#include "utilities/CVNKVOManager.h"
#include "utilities/CVNUUID.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QSaveFile>
#include <QSysInfo>
#include <QTimer>
#include <algorithm>

// ----- signatures

namespace CVNDataHMAC {
QString hmacSHA1SignatureWithKey(const QByteArray& data, const QString& key) {
    return QString::fromLatin1(QMessageAuthenticationCode::hash(data, key.toUtf8(), QCryptographicHash::Sha1).toHex());
}
QString hmacSHA1SignatureWithUUID(const QByteArray& data, const QByteArray& uuidBytes) {
    // The key is the raw bytes, not their text form; the same UUID passed as text to the function
    // above gives another signature.
    return QString::fromLatin1(QMessageAuthenticationCode::hash(data, uuidBytes, QCryptographicHash::Sha1).toHex());
}
} // namespace CVNDataHMAC

namespace {
ZOVManager::Ptr& sharedSlot() {
    // Built on first use; the getter and setShared work on this one slot.
    static ZOVManager::Ptr manager;
    return manager;
}

QString utcNow() {
    // The quoted Z is plain text in the format, correct only because the time was taken in UTC.
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QVariant orNull(const QVariant& value) {
    // The null pointer variant turns into a JSON null, so the key stays in the payload when the
    // song has no value for it.
    return value.isValid() && !value.isNull() ? value : QVariant::fromValue(nullptr);
}

// Whether the timer runs is told by the QTimer's existence: stop destroys it, and start replaces
// an earlier one. It repeats until stopped.
class QtSendTimer : public ZOVManager::Timer {
public:
    void start(qint64 seconds, std::function<void()> tick) override {
        m_timer = std::make_unique<QTimer>();
        m_timer->setInterval(std::chrono::seconds(seconds));
        QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), std::move(tick));
        m_timer->start();
    }
    void stop() override { m_timer.reset(); }
    bool isActive() const override { return m_timer != nullptr; }

private:
    std::unique_ptr<QTimer> m_timer;
};

void postWithNetwork(const QUrl& url, const QByteArray& body, const QList<QPair<QByteArray, QByteArray>>& headers,
                     std::function<void(const ZOVManager::Outcome&)> done) {
    QNetworkRequest request = OnlineNetwork::request(url, 20000);
    // Redirects come back as replies: only the service's own hosts may take over.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& header : headers)
        request.setRawHeader(header.first, header.second);
    QNetworkReply* reply = OnlineNetwork::accessManager().post(request, body);
    // The outcome copies all it needs before the reply is released, and deleteLater is used
    // because this runs inside the reply's own signal.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done] {
        ZOVManager::Outcome outcome;
        // Without an HTTP answer the attribute is missing and converts to 0, the status
        // handleOutcome treats as an unreachable server.
        outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        outcome.contentType = reply->rawHeader("Content-Type");
        outcome.body = reply->readAll();
        // Lower-cased names let handleOutcome look up "location" and "retry-after" however the
        // server spelt them.
        for (const auto& pair : reply->rawHeaderPairs())
            outcome.headers.insert(pair.first.toLower(), pair.second);
        reply->deleteLater();
        done(outcome);
    });
}

bool isLoopback(const QUrl& url) {
    return url.host() == QStringLiteral("127.0.0.1") || url.host() == QStringLiteral("localhost") ||
           url.host() == QStringLiteral("::1");
}
} // namespace

// ----- configuration

bool ZOVManager::Configuration::isActive() const {
    // Strict parsing turns a malformed address into an invalid URL with no scheme, which fails the
    // test below. Plain http to localhost passes the scheme test, plain http to another host does
    // not.
    const QUrl url(serverURL, QUrl::StrictMode);
    // Events go out over https only; a loopback server serves the tests.
    const bool secure =
        url.scheme() == QStringLiteral("https") || (url.scheme() == QStringLiteral("http") && isLoopback(url));
    return !signingKey.isEmpty() && OnlineNetwork::isFetchableURL(url) && secure;
}

ZOVManager::Configuration ZOVManager::configurationFromSettings() {
    Configuration configuration;
    configuration.serverURL = AppServices::setting(QStringLiteral("usageServerURL"));
    configuration.signingKey = AppServices::setting(QStringLiteral("usageSigningKey"));
    // Spaces after the commas are allowed. With no suffixes in the settings the list stays empty
    // and handleOutcome follows no redirect.
    for (const QString& suffix :
         AppServices::setting(QStringLiteral("usageServerDomains")).split(QLatin1Char(','), Qt::SkipEmptyParts))
        configuration.domainSuffixes.append(suffix.trimmed());
    configuration.eventFilename = CVNFileManager::sharedCVNFileManager().cachedDataFilenameFor(
        QStringLiteral("ZOVEvents"), QStringLiteral("txt"), QString());
    return configuration;
}

// ----- creation

ZOVManager::Ptr ZOVManager::sharedZOVManager() {
    static std::mutex creation;
    // The lock makes two simultaneous first callers get the same manager. One placed earlier by
    // setShared is returned instead of being built from the settings.
    std::lock_guard lock(creation);
    if (!sharedSlot())
        sharedSlot() = create(configurationFromSettings());
    return sharedSlot();
}

// After a null pointer the next sharedZOVManager call builds a new manager from the settings.
void ZOVManager::setShared(Ptr manager) {
    sharedSlot() = std::move(manager);
}

// A manager has to be owned by a shared pointer, because the timer, the posts, activation and song
// observation call shared_from_this.
ZOVManager::Ptr ZOVManager::create(const Configuration& configuration, std::unique_ptr<Timer> timer, Poster poster) {
    return std::make_shared<ZOVManager>(configuration, std::move(timer), std::move(poster));
}

// A null timer or poster is replaced by the Qt one, so tests can supply either alone. An empty
// server URL leaves the server list empty, and then nothing is posted.
ZOVManager::ZOVManager(const Configuration& configuration, std::unique_ptr<Timer> timer, Poster poster)
    : m_configuration(configuration), m_timer(timer ? std::move(timer) : std::make_unique<QtSendTimer>()),
      m_poster(poster ? std::move(poster) : Poster(postWithNetwork)), m_kvoManager(std::make_shared<CVNKVOManager>()) {
    if (!configuration.serverURL.isEmpty())
        m_apiURLStrings.append(configuration.serverURL);
    m_deviceInfo = QStringLiteral("%1|%2|%3").arg(QStringLiteral("Linux"), QString(), QSysInfo::productVersion());
}

ZOVManager::~ZOVManager() {
    m_kvoManager->removeAllKvos();
    // This object is the context of the reachability connection, so deleting it disconnects the
    // reports.
    delete m_reachability;
}

void ZOVManager::observeCurrentSong(const platform::ObjectPtr& playbackController) {
    if (!playbackController)
        return;
    std::weak_ptr<ZOVManager> weak = std::static_pointer_cast<ZOVManager>(shared_from_this());
    // The Initial option asks for a first call at registration, so a song that is already current
    // is recorded too, not just later changes.
    m_kvoManager->addKvoWithObject(playbackController, shared_from_this(), QStringLiteral("currentItemLocalData"),
                                   platform::KeyValueObservingOptionNew | platform::KeyValueObservingOptionInitial,
                                   CVNKeyValueObserverBlockMethodCurrentThread, nullptr,
                                   [weak](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr& object,
                                          const platform::KeyValueChange&) {
                                       auto me = weak.lock();
                                       auto controller = std::dynamic_pointer_cast<AudioPlaybackController>(object);
                                       if (me && controller)
                                           me->addTrackEvent(controller->currentItemLocalData());
                                   });
}

// ----- events

QVariantMap ZOVManager::baseEvent(const QString& target, const QString& action, bool withDevice) const {
    // The time stamp is that of the event, not of its sending; an event that is retried or
    // restored from the file keeps it.
    QVariantMap event{{QStringLiteral("target"), target},
                      {QStringLiteral("action"), action},
                      {QStringLiteral("user_key"), CVNUUID::sharedAppUUID().asString()},
                      {QStringLiteral("version"), 1},
                      {QStringLiteral("ts"), utcNow()}};
    if (withDevice)
        event.insert(QStringLiteral("device"), m_deviceInfo);
    return event;
}

void ZOVManager::addTrackEvent(const std::shared_ptr<CVNMediaItemLocalData>& song) {
    // Reached when the controller has no current item; nothing is queued then.
    if (!song)
        return;
    QVariantMap item{{QStringLiteral("artist"), orNull(song->artist())},
                     {QStringLiteral("albumTitle"), orNull(song->albumTitle())},
                     {QStringLiteral("title"), orNull(song->title())},
                     {QStringLiteral("playbackDuration"), orNull(song->playbackDuration())},
                     {QStringLiteral("mildType"), song->mildTypeAsEnum()}};
    QVariantMap event = baseEvent(QStringLiteral("media_item"), QStringLiteral("select"), true);
    event.insert(QStringLiteral("payload"), QVariantMap{{QStringLiteral("mediaItem"), item}});
    queueEvent(event);
}

void ZOVManager::addUpgradeEvent(const QString& version) {
    QVariantMap event = baseEvent(QStringLiteral("app"), QStringLiteral("version"), true);
    // This version is the caller's text, apart from the outer "version" of 1 that baseEvent puts
    // in each event.
    event.insert(QStringLiteral("payload"),
                 QVariantMap{{QStringLiteral("version"), version},
                             {QStringLiteral("locale"), QLocale().name()},
                             {QStringLiteral("appName"), QStringLiteral("Mac")},
                             {QStringLiteral("buildId"), QCoreApplication::applicationVersion()}});
    queueEvent(event);
}

void ZOVManager::addUserEvents(const QVariantList& events) {
    QVariantMap event = baseEvent(QStringLiteral("user"), QStringLiteral("actions"), false);
    // The payload is the list itself, so a whole batch takes one place in the queue and goes out
    // in one post.
    event.insert(QStringLiteral("payload"), events);
    queueEvent(event);
}

void ZOVManager::queueEvent(const QVariantMap& event) {
    if (!isActive())
        return; // an unconfigured reporter keeps nothing
    m_queuedEvents.append(event);
    // A loop, because readEvents can leave the queue over the limit: with 105 events waiting, one
    // more makes 106 and the six oldest go. A dropped event may be the one being posted; its reply
    // then finds nothing to remove.
    while (m_queuedEvents.size() > kMaxQueuedEvents)
        m_queuedEvents.removeFirst();
}

// ----- timer

void ZOVManager::startTimer() {
    // A running timer keeps its period, so a new interval takes effect only after a stop, as
    // resetTimerInterval does.
    if (m_timer->isActive())
        return;
    std::weak_ptr<ZOVManager> weak = std::static_pointer_cast<ZOVManager>(shared_from_this());
    m_timer->start(m_timerInterval, [weak] {
        if (auto me = weak.lock())
            me->sendEvent();
    });
}

void ZOVManager::stopTimer() {
    m_timer->stop();
}

void ZOVManager::resetTimerInterval(qint64 seconds) {
    // An unchanged interval leaves the running timer alone, so its next tick is not put off.
    if (seconds == m_timerInterval)
        return;
    // The limits are applied here for all callers: 2 becomes 5 and 100000 becomes 86400.
    m_timerInterval = std::clamp(seconds, kMinInterval, kMaxInterval);
    stopTimer();
    startTimer();
}

void ZOVManager::backOffTimer() {
    // Waits grow 10, 20, 40 and so on to 81920, then 86400. At that limit the doubled value equals
    // the current one and the timer is not restarted.
    const qint64 doubled = std::min(m_timerInterval * 2, kMaxInterval);
    if (doubled != m_timerInterval)
        resetTimerInterval(m_timerInterval * 2);
}

// ----- sending

QByteArray ZOVManager::bodyForEvent(const QVariantMap& event) {
    // Map keys are kept sorted, so the same event gives the same bytes each time it is sent.
    return QJsonDocument::fromVariant(event).toJson(QJsonDocument::Compact);
}

bool ZOVManager::isAcceptedReply(const Outcome& outcome) {
    if (outcome.status < 200 || outcome.status > 299)
        return false;
    // Parameters are cut off first: "application/json; charset=utf-8" compares as
    // "application/json". An HTML page sent with status 200 is therefore not accepted and its
    // event stays queued.
    const QByteArray type = outcome.contentType.split(';').value(0).trimmed().toLower();
    if (type != "application/json" && type != "text/json" && type != "text/javascript")
        return false;
    // Tested before parsing, since the JSON parser reports an error for empty input.
    if (outcome.body.trimmed().isEmpty())
        return true;
    QJsonParseError error;
    QJsonDocument::fromJson(outcome.body, &error);
    return error.error == QJsonParseError::NoError;
}

void ZOVManager::sendEvent() {
    // The timer is not stopped when the connection drops but here, at the next tick;
    // networkStatusChanged starts it again.
    if (!m_hasNetworkConnectivity) {
        stopTimer();
        return;
    }
    if (m_queuedEvents.isEmpty())
        return;
    // The event stays at the head until handleOutcome removes it, so a failed post is repeated on
    // a later tick and the order is kept.
    submitRequestToZOVServer(m_queuedEvents.first().toMap());
}

void ZOVManager::submitRequestToZOVServer(const QVariantMap& event) {
    if (!m_hasNetworkConnectivity || !isActive() || m_apiURLStrings.isEmpty())
        return;
    // The body is built once and both signed and posted, as the signature has to cover exactly the
    // bytes sent.
    const QByteArray body = bodyForEvent(event);
    const QString signature = CVNDataHMAC::hmacSHA1SignatureWithKey(body, m_configuration.signingKey);
    const QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"},
                                                       {"Content-HMAC", "sha1 " + signature.toLatin1()}};
    std::weak_ptr<ZOVManager> weak = std::static_pointer_cast<ZOVManager>(shared_from_this());
    // The event is captured by value because the queue may have changed by the time the answer
    // comes.
    m_poster(QUrl(chooseServer()), body, headers, [weak, event](const Outcome& outcome) {
        if (auto me = weak.lock())
            me->handleOutcome(event, outcome);
    });
}

void ZOVManager::handleOutcome(const QVariantMap& event, const Outcome& outcome) {
    if (isAcceptedReply(outcome)) {
        // Removed by value, not by position, as the head may have moved since the post; equal
        // copies go together.
        m_queuedEvents.removeAll(QVariant(event));
        resetTimerInterval();
        return;
    }
    switch (outcome.status) {
    // No server answered: the next one in the list gets the next try, after a longer wait.
    case 0:
        tryAnotherServer();
        backOffTimer();
        return;
    case 301:
    // The event stays queued and goes to the new server on the next tick. A refused target leaves
    // both the server list and the interval as they were; a relative location has no scheme and is
    // refused.
    case 307: {
        const QString location = QString::fromUtf8(outcome.headers.value("location"));
        const QUrl to(location, QUrl::StrictMode);
        if (to.scheme() != QStringLiteral("https") || !OnlineNetwork::isFetchableURL(to))
            return;
        for (const QString& suffix : std::as_const(m_configuration.domainSuffixes))
            if (OnlineNetwork::hostMatchesDomainSuffix(to.host(), suffix)) {
                switchToServer(location);
                return;
            }
        return;
    }
    // The server rejects this event itself; kept at the head, it would hold up those behind it.
    case 400:
        m_queuedEvents.removeAll(QVariant(event));
        resetTimerInterval();
        return;
    case 429:
    case 503: {
        if (!outcome.headers.contains("retry-after"))
            return;
        bool ok = false;
        // A number is taken as seconds within the timer's limits: 120 waits 120, 3 waits 5. A date
        // does not parse and, like 0, gives the default of 10.
        const qint64 seconds = outcome.headers.value("retry-after").trimmed().toLongLong(&ok);
        resetTimerInterval(ok && seconds != 0 ? seconds : kDefaultInterval);
        return;
    }
    // Also takes 2xx replies that were not accepted; the event is kept.
    default:
        backOffTimer();
    }
}

// ----- servers

QString ZOVManager::chooseServer() const {
    return m_apiURLStrings.value(0);
}

void ZOVManager::switchToServer(const QString& server) {
    if (!m_apiURLStrings.contains(server))
        m_apiURLStrings.prepend(server);
}

void ZOVManager::tryAnotherServer() {
    // Moves the first server to the end, so A, B becomes B, A; a single server stays in use.
    if (m_apiURLStrings.size() > 1)
        m_apiURLStrings.append(m_apiURLStrings.takeFirst());
}

// ----- persistence

void ZOVManager::writeEvents() {
    if (m_queuedEvents.isEmpty())
        return;
    const QString path = m_configuration.eventFilename;
    const auto data = platform::KeyedArchiver::archivedDataWithRootObject(m_queuedEvents);
    // The data goes to a temporary file that replaces the old one on commit, so a failed write
    // leaves an earlier file intact.
    QSaveFile file(path);
    const bool written = data && !path.isEmpty() && file.open(QIODevice::WriteOnly) &&
                         file.write(*data) == data->size() && file.commit();
    if (!written)
        CVNSystemLog(QStringLiteral("%1 %2").arg(
            QStringLiteral("-[ZOVManager writeEvents]"),
            QStringLiteral("ZOV: Trouble writing %1 events to file '%2'").arg(m_queuedEvents.size()).arg(path)));
    // Emptied so that a later activate, which puts the file's events before the queue, does not
    // hold them twice.
    m_queuedEvents.clear();
}

void ZOVManager::readEvents() {
    const QString path = m_configuration.eventFilename;
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    QFile file(path);
    QVariantList read;
    if (file.open(QIODevice::ReadOnly)) {
        // Reads at most 16,777,216 bytes; a root that is not a list is ignored, as are entries
        // that are not maps.
        const auto root = platform::KeyedUnarchiver::unarchivedObjectWithData(file.read(qint64(16) << 20));
        if (root && root->metaType().id() == QMetaType::QVariantList)
            for (const QVariant& event : root->toList())
                if (event.metaType().id() == QMetaType::QVariantMap)
                    read.append(event);
    }
    file.close();
    // Saved events are older, so they go in front and are sent first.
    m_queuedEvents = read + m_queuedEvents;
    // Removed even if nothing usable was read, so the next activation does not load the same
    // events again.
    if (!QFile::remove(path))
        CVNSystemLog(QStringLiteral("%1 %2").arg(
            QStringLiteral("-[ZOVManager readEvents]"),
            QStringLiteral("ZOV: Problem deleting old event file at location '%1': %2").arg(path, file.errorString())));
}

// ----- activity

void ZOVManager::networkStatusChanged(int status) {
    if (status == m_lastNetworkStatus)
        return;
    // Any status other than 1 or 2 counts as offline.
    m_hasNetworkConnectivity = status == 1 || status == 2;
    if (m_hasNetworkConnectivity)
        startTimer();
    m_lastNetworkStatus = status;
}

void ZOVManager::activate() {
    // Returns before the file is touched, so saved events wait there until a configured start.
    if (!isActive()) {
        CVNLogDebug(QStringLiteral("Usage reporter inactive: no server or signing key in the settings"));
        return;
    }
    readEvents();
    startTimer();
    // Forgets the last status, otherwise a first report equal to the one before deactivation would
    // be ignored.
    m_lastNetworkStatus = -1;
    std::weak_ptr<ZOVManager> weak = std::static_pointer_cast<ZOVManager>(shared_from_this());
    auto report = [weak](QNetworkInformation::Reachability reachability) {
        if (auto me = weak.lock())
            me->networkStatusChanged(reachability == QNetworkInformation::Reachability::Disconnected ? 0 : 2);
    };
    // Drops the connection of an earlier activation, so changes are not reported twice.
    delete m_reachability;
    m_reachability = new QObject();
    QNetworkInformation* information = nullptr;
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        information = QNetworkInformation::instance();
    if (information)
        QObject::connect(information, &QNetworkInformation::reachabilityChanged, m_reachability, report);
    // Without a reachability backend the network is taken as online, so events are still sent.
    const auto now = information ? information->reachability() : QNetworkInformation::Reachability::Online;
    platform::DispatchQueue::main()->async([report, now] { report(now); });
    CVNLogDebug(QStringLiteral("Usage reporter activated"));
}

void ZOVManager::deactivate() {
    // Goes first, so that no reachability report starts the timer again after it is stopped.
    delete m_reachability;
    m_reachability = nullptr;
    stopTimer();
    writeEvents();
}
