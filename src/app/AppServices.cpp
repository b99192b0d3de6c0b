/*
 * Keeps one process-wide services object and, beside it, one set of online callbacks. Callers go
 * through shared(), which gives the installed object or a default whose methods mostly write a
 * debug line. The usage and lesson methods also look for a callback, so an installed subclass that
 * overrides them bypasses the callbacks unless it calls the base method. Application URLs and the
 * downloads window are static and depend on the callbacks alone, whichever object is installed.
 */
#include "app/AppServices.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

namespace {
// A function-local static is constructed on first use, so the hooks can be set or read without
// depending on the initialization order of other source files.
AppServices::OnlineHooks& onlineHookSlot() {
    static AppServices::OnlineHooks hooks;
    return hooks;
}
std::shared_ptr<AppServices>& installed() {
    static std::shared_ptr<AppServices> services;
    return services;
}
} // namespace

// The choice is made on every call. An install can destroy the object behind an earlier reference,
// so callers should ask again rather than keep the result.
AppServices& AppServices::shared() {
    static AppServices inert;
    return installed() ? *installed() : inert;
}

void AppServices::install(std::shared_ptr<AppServices> services) {
    installed() = std::move(services);
}

// The prefix keeps these settings apart from other user defaults: the key "account" is read from
// "services/account".
QString AppServices::setting(const QString& key) {
    return platform::UserDefaults::standard().stringForKey(QStringLiteral("services/") + key);
}

void AppServices::startCrashReporter(const QString& apiKey, const QString& userIdentifier) {
    // The key is a setting; only whether one is there is worth a line.
    CVNLogDebug(QStringLiteral("Crash reporter (local) started %1 key for installation %2")
               .arg(apiKey.isEmpty() ? QStringLiteral("without") : QStringLiteral("with"), userIdentifier));
}

void AppServices::crashReporterLog(const QString& line) {
    CVNLogDebug(QStringLiteral("Crash reporter log: ") + line);
}

void AppServices::configureUpdateCheck(const UpdateCheckConfiguration& configuration) {
    CVNLogDebug(
        QStringLiteral("Update check (local) configured: %1 texts, versions list %2")
            .arg(configuration.texts.size())
            .arg(configuration.remoteVersionsURL.isEmpty() ? QStringLiteral("none") : configuration.remoteVersionsURL));
}

void AppServices::configureNotices(const NoticesConfiguration& configuration) {
    CVNLogDebug(QStringLiteral("Notices (local) configured: %1 buttons").arg(configuration.buttons.size()));
}

AppServices::AnalyticsConfiguration AppServices::analyticsConfiguration() {
    return {};
}

// The second argument is left unnamed and stays out of the log; only the account name is written.
void AppServices::createAnalyticsClient(const QString& accountName, const QString&, const AnalyticsConfiguration&) {
    CVNLogDebug(QStringLiteral("Install analytics (local) for account \"%1\"").arg(accountName));
}

// Replaces the whole set at once. A callback left unset in the new set is cleared even if the
// previous set had it, so callers must hand over all they want to keep.
void AppServices::setOnlineHooks(OnlineHooks hooks) {
    onlineHookSlot() = std::move(hooks);
}
const AppServices::OnlineHooks& AppServices::onlineHooks() {
    return onlineHookSlot();
}
// True means that the callback was run, not that a window is known to have appeared.
bool AppServices::showDownloads() {
    if (!onlineHooks().showDownloads)
        return false;
    onlineHooks().showDownloads();
    return true;
}
// With a callback present its answer is returned unchanged, and the log line is written only when
// there is none.
bool AppServices::handleApplicationURL(const QUrl& url) {
    if (onlineHooks().handleApplicationURL)
        return onlineHooks().handleApplicationURL(url);
    CVNLogDebug(QStringLiteral("Application URLs are not handled"));
    return false;
}

// The calls are logged whoever answers them: outside drivers follow the order of the quit through them.
void AppServices::usageReporterActivate() {
    // Written before the callback runs, so this line comes ahead of whatever the callback itself
    // logs.
    CVNLogDebug(QStringLiteral("Usage reporter activated"));
    if (onlineHooks().usageReporterActivate)
        onlineHooks().usageReporterActivate();
}
void AppServices::usageReporterDeactivate() {
    CVNLogDebug(QStringLiteral("Usage reporter deactivated"));
    if (onlineHooks().usageReporterDeactivate)
        onlineHooks().usageReporterDeactivate();
}
void AppServices::usageReporterAddUpgradeEvent(const QString& version) {
    CVNLogDebug(QStringLiteral("Usage reporter upgrade event for version ") + version);
    if (onlineHooks().usageReporterAddUpgradeEvent)
        onlineHooks().usageReporterAddUpgradeEvent(version);
}
void AppServices::usageStatsAddEvent(const QString& name, const QVariantMap& value) {
    // Only the number of values is logged, as in "Usage event play (3 values)"; the callback
    // receives the full map.
    CVNLogDebug(QStringLiteral("Usage event %1 (%2 values)").arg(name).arg(value.size()));
    if (onlineHooks().usageStatsAddEvent)
        onlineHooks().usageStatsAddEvent(name, value);
}
// The backup methods have no callback slot, so only an installed subclass can change what they do.
void AppServices::backupSynchronize() {
    CVNLogDebug(QStringLiteral("Cloud backup synchronize"));
}
void AppServices::backupFlushBackupItems() {
    CVNLogDebug(QStringLiteral("Cloud backup flushed backup items"));
}
// Null stands for no importer, so callers must test the result before using it.
std::shared_ptr<CVNUserConfigImporter> AppServices::backupUserConfigImporter() {
    return nullptr;
}

void AppServices::backupCreateAutomatedConfigBackup() {
    CVNLogDebug(QStringLiteral("Cloud backup automatic configuration backup"));
}
QString AppServices::backupFolder() {
    return {};
}
bool AppServices::setBackupFolder(const QString& folder) {
    CVNLogDebug(QStringLiteral("Cloud backup folder %1 not taken: no backup service").arg(folder));
    return false;
}
void AppServices::lessonsRefresh() {
    // Unlike the usage events, the callback replaces the log line here instead of following it.
    if (onlineHooks().lessonsRefresh)
        return onlineHooks().lessonsRefresh();
    CVNLogDebug(QStringLiteral("Lesson catalogue refresh"));
}
void AppServices::ratingPromptMarkCurrentVersionRated() {
    CVNLogDebug(QStringLiteral("Rating prompt: the current version is rated"));
}
