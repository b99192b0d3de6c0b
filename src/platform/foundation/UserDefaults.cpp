#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/NotificationCenter.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>

namespace platform {

static QString defaultPath() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/vellora");
    return dir + QStringLiteral("/defaults.ini");
}

UserDefaults::UserDefaults() : m_settings(std::make_unique<QSettings>(defaultPath(), QSettings::IniFormat)) {}

UserDefaults::UserDefaults(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

UserDefaults::~UserDefaults() = default;

UserDefaults& UserDefaults::standard() {
    static UserDefaults* defaults = new UserDefaults; // used from exit handlers
    return *defaults;
}

void UserDefaults::setFilePath(const QString& filePath) {
    std::lock_guard lock(m_mutex);
    m_settings->sync();
    m_settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
}

QString UserDefaults::filePath() const {
    std::lock_guard lock(m_mutex);
    return m_settings->fileName();
}

void UserDefaults::registerDefaults(const QVariantMap& defaults) {
    std::lock_guard lock(m_mutex);
    for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it)
        m_registered.insert(it.key(), it.value());
}

QVariant UserDefaults::objectForKey(const QString& key) const {
    std::lock_guard lock(m_mutex);
    if (m_settings->contains(key))
        return m_settings->value(key);
    return m_registered.value(key);
}

void UserDefaults::setObject(const QVariant& value, const QString& key) {
    {
        std::lock_guard lock(m_mutex);
        if (!value.isValid() || value.isNull())
            m_settings->remove(key);
        else
            m_settings->setValue(key, value);
    }
    announceChange(key);
}

void UserDefaults::removeObject(const QString& key) {
    {
        std::lock_guard lock(m_mutex);
        m_settings->remove(key);
    }
    announceChange(key);
}

void UserDefaults::announceChange(const QString& key) {
    // Outside the lock, so that an observer may read the store at once.
    if (this == &standard())
        NotificationCenter::defaultCenter().post(kDidChangeNotification, {}, {{QStringLiteral("key"), key}});
}

bool UserDefaults::containsStoredKey(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_settings->contains(key);
}

QString UserDefaults::stringForKey(const QString& key) const {
    return objectForKey(key).toString();
}

bool UserDefaults::boolForKey(const QString& key) const {
    const QVariant v = objectForKey(key);
    // The ini format brings booleans back as text.
    if (v.metaType().id() == QMetaType::QString)
        return v.toString() == QLatin1String("true") || v.toString().toLongLong() != 0;
    return v.toBool();
}

qint64 UserDefaults::integerForKey(const QString& key) const {
    return objectForKey(key).toLongLong();
}
double UserDefaults::doubleForKey(const QString& key) const {
    return objectForKey(key).toDouble();
}
QVariantMap UserDefaults::dictionaryForKey(const QString& key) const {
    return objectForKey(key).toMap();
}
QVariantList UserDefaults::arrayForKey(const QString& key) const {
    return objectForKey(key).toList();
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(m_mutex);
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

} // namespace platform
