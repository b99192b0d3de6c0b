#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace platform {
class UserDefaults;
}

// The outside services the application hands its start-up facts to: the crash reporter, the update-check and
// notices prompts, the install analytics, the usage-event reporter and its statistics, the cloud backup and the
// lesson catalogue. Here they are local and inert: each logs what it is handed and none touches the network.
// Their keys and identifiers are settings ("services/…" in the user defaults), empty by default; no hardware
// identifier is computed. The subsystems that come later replace the backup, usage and lessons parts.
class CVNUserConfigImporter;

class AppServices {
public:
    virtual ~AppServices() = default;

    static AppServices& shared();
    // Null restores the inert services.
    static void install(std::shared_ptr<AppServices> services);

    // A setting of the services (empty unless the user defaults hold one).
    static QString setting(const QString& key);

    // ----- crash reporter
    virtual void startCrashReporter(const QString& apiKey, const QString& userIdentifier);
    virtual void crashReporterLog(const QString& line);
    // ----- prompts
    struct UpdateCheckConfiguration {
        QString storeIdentifier;
        QString localVersionsList;
        QString remoteVersionsURL;
        bool showOnFirstLaunch = true;
        QStringList texts; // titles, label format and buttons, in the order handed over
    };
    virtual void configureUpdateCheck(const UpdateCheckConfiguration& configuration);
    struct NoticesConfiguration {
        QString noticesURL;
        QStringList buttons;
        QString defaultActionButton;
    };
    virtual void configureNotices(const NoticesConfiguration& configuration);
    // ----- install analytics
    struct AnalyticsConfiguration {
        bool collectWifiAddress = false;
        QString deviceIdentifier; // never a hardware identifier here: empty
    };
    virtual AnalyticsConfiguration analyticsConfiguration();
    virtual void createAnalyticsClient(const QString& accountName, const QString& developerSecret,
                                       const AnalyticsConfiguration& configuration);
    // ----- usage events
    virtual void usageReporterActivate();
    virtual void usageReporterDeactivate();
    virtual void usageReporterAddUpgradeEvent(const QString& version);
    virtual void usageStatsAddEvent(const QString& name, const QVariantMap& value);
    // ----- cloud backup
    virtual void backupSynchronize();
    virtual void backupFlushBackupItems();
    virtual void backupCreateAutomatedConfigBackup();
    // The folder the backups are kept in (empty: no backup service), and moving them to another one the user
    // chose; false when that folder cannot be used.
    virtual QString backupFolder();
    virtual bool setBackupFolder(const QString& folder);
    // Stores the song-settings files the user imports as named user backups; none: such files are refused.
    virtual std::shared_ptr<CVNUserConfigImporter> backupUserConfigImporter();
    // ----- lessons
    virtual void lessonsRefresh();
    // ----- rating prompt: the running version asks for no rating any more
    virtual void ratingPromptMarkCurrentVersionRated();

    // The online services (usage reporter and statistics, lesson catalogue, application URLs) plug in here at
    // start-up; what is unset keeps the inert form above.
    struct OnlineHooks {
        std::function<void()> usageReporterActivate;
        std::function<void()> usageReporterDeactivate;
        std::function<void(const QString& version)> usageReporterAddUpgradeEvent;
        std::function<void(const QString& name, const QVariantMap& value)> usageStatsAddEvent;
        std::function<void()> lessonsRefresh;
        std::function<bool(const QUrl& url)> handleApplicationURL;
        std::function<void()> showDownloads;
    };
    static void setOnlineHooks(OnlineHooks hooks);
    static const OnlineHooks& onlineHooks();
    // An application URL (the program's own scheme); false when nothing was queued.
    static bool handleApplicationURL(const QUrl& url);
    // Shows the window of the download queue; false when no online services are installed.
    static bool showDownloads();
};
