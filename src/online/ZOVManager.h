#pragma once

#include "platform/foundation/Object.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>

class CVNKVOManager;
class CVNMediaItemLocalData;
class QTimer;

// HMAC-SHA1 (RFC 2104) as 40 lower-case hexadecimal characters.
namespace CVNDataHMAC {
QString hmacSHA1SignatureWithKey(const QByteArray& data, const QString& key);
QString hmacSHA1SignatureWithUUID(const QByteArray& data, const QByteArray& uuidBytes);
} // namespace CVNDataHMAC

// The usage-event reporter: small events in a bounded queue that survives restarts in a file, posted one at a
// time, signed, to the statistics service, backing off while the service is unreachable or busy. The signing
// key and the server come from the settings only; without both the reporter queues and sends nothing.
// Main thread.
class ZOVManager : public platform::Object {
public:
    using Ptr = std::shared_ptr<ZOVManager>;
    static constexpr int kMaxQueuedEvents = 100;
    static constexpr qint64 kDefaultInterval = 10;
    static constexpr qint64 kMinInterval = 5;
    static constexpr qint64 kMaxInterval = 86400;

    struct Configuration {
        QString serverURL;          // the API base URL, used as it is
        QString signingKey;         // its text form is the HMAC key
        QStringList domainSuffixes; // each beginning with a dot; redirects may go only there
        QString eventFilename;
        bool isActive() const;
    };
    // The settings "services/usageServerURL", "services/usageSigningKey" and "services/usageServerDomains"
    // (suffixes separated by commas) and the queue file in the cached-data folder.
    static Configuration configurationFromSettings();

    // The send timer, replaceable so tests drive the ticks.
    class Timer {
    public:
        virtual ~Timer() = default;
        virtual void start(qint64 seconds, std::function<void()> tick) = 0;
        virtual void stop() = 0;
        virtual bool isActive() const = 0;
    };

    // What one post is handed to: the request's body and headers, the outcome delivered on the main thread.
    struct Outcome {
        int status = 0; // 0: no HTTP reply
        QByteArray contentType;
        QByteArray body;
        QHash<QByteArray, QByteArray> headers; // lower-case names
    };
    using Poster =
        std::function<void(const QUrl& url, const QByteArray& body, const QList<QPair<QByteArray, QByteArray>>& headers,
                           std::function<void(const Outcome&)> done)>;

    static Ptr sharedZOVManager();
    static void setShared(Ptr manager);
    static Ptr create(const Configuration& configuration, std::unique_ptr<Timer> timer = {}, Poster poster = {});
    ZOVManager(const Configuration& configuration, std::unique_ptr<Timer> timer, Poster poster);
    ~ZOVManager() override;

    void activate();
    void deactivate();
    // Follows the current song of the playback controller from now on.
    void observeCurrentSong(const platform::ObjectPtr& playbackController);
    void addTrackEvent(const std::shared_ptr<CVNMediaItemLocalData>& song);
    void addUpgradeEvent(const QString& version);
    void addUserEvents(const QVariantList& events);

    // Reachability: 0 none, 1 cellular, 2 local network.
    void networkStatusChanged(int status);
    bool hasNetworkConnectivity() const { return m_hasNetworkConnectivity; }

    const QVariantList& queuedEvents() const { return m_queuedEvents; }
    qint64 timerInterval() const { return m_timerInterval; }
    const QStringList& apiURLStrings() const { return m_apiURLStrings; }
    bool isActive() const { return m_configuration.isActive(); }

    void queueEvent(const QVariantMap& event);
    void sendEvent();
    void submitRequestToZOVServer(const QVariantMap& event);
    void startTimer();
    void stopTimer();
    void resetTimerInterval() { resetTimerInterval(kDefaultInterval); }
    void resetTimerInterval(qint64 seconds);
    void backOffTimer();
    QString chooseServer() const;
    void switchToServer(const QString& server);
    void tryAnotherServer();
    void writeEvents();
    void readEvents();
    // The exact bytes a post of the event sends.
    static QByteArray bodyForEvent(const QVariantMap& event);
    static bool isAcceptedReply(const Outcome& outcome);

private:
    QVariantMap baseEvent(const QString& target, const QString& action, bool withDevice) const;
    void handleOutcome(const QVariantMap& event, const Outcome& outcome);

    Configuration m_configuration;
    std::unique_ptr<Timer> m_timer;
    Poster m_poster;
    QVariantList m_queuedEvents;
    QStringList m_apiURLStrings;
    qint64 m_timerInterval = kDefaultInterval;
    bool m_hasNetworkConnectivity = false;
    qint64 m_lastNetworkStatus = -1;
    QString m_deviceInfo;
    std::shared_ptr<CVNKVOManager> m_kvoManager;
    QObject* m_reachability = nullptr;
};
