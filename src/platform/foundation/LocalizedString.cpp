/*
 * Looks a key up in a JSON table that is read from the Qt resources on first request and then kept
 * for the life of the process, one mutex guarding the cache.
 */
#include "platform/foundation/LocalizedString.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <mutex>

namespace platform {

QString localizedString(const QString& key, const QString& table, const QString& defaultText) {
    static std::mutex mutex;
    static QHash<QString, QJsonObject> tables;
    const QString name = table.isEmpty() ? QStringLiteral("Localizable") : table;
    QJsonObject strings;
    {
        std::lock_guard lock(mutex);
        auto it = tables.find(name);
        if (it == tables.end()) {
            QFile file(QStringLiteral(":/strings/en/%1.json").arg(name));
            QJsonObject loaded;
            if (file.open(QIODevice::ReadOnly))
                loaded = QJsonDocument::fromJson(file.readAll()).object();
            // A table that cannot be opened or parsed is kept as an empty object, so it is not
            // tried again and its keys fall back.
            it = tables.insert(name, loaded);
        }
        strings = it.value();
    }
    const auto value = strings.value(key);
    if (value.isString())
        return value.toString();
    return defaultText.isEmpty() ? key : defaultText;
}

} // namespace platform
