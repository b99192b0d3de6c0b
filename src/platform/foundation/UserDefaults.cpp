#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/NotificationCenter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QStandardPaths>
#include <condition_variable>
#include <cstdlib>

namespace platform {

namespace {

QString defaultPath() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/vellora");
    return dir + QStringLiteral("/defaults.ini");
}

// Keys as the ini file's groups have them: no leading, trailing or doubled separators.
QString normalizedKey(const QString& key) {
    QString out;
    out.reserve(key.size());
    for (const QChar c : key)
        if (c != QLatin1Char('/') || (!out.isEmpty() && !out.endsWith(QLatin1Char('/'))))
            out.append(c);
    if (out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out;
}

// Kept to the end of the process: the shared store may write from its exit handler.
std::mutex& observerMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::function<void(const QString&)>& observer() {
    static auto* function = new std::function<void(const QString&)>;
    return *function;
}

// Every value at once, through the ini format's own encoding (lists and maps as its variants); the settings
// object writes a temporary file and renames it over the old one.
bool writeValues(const QString& path, const QVariantMap& values) {
    QSettings out(path, QSettings::IniFormat);
    out.clear();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        out.setValue(it.key(), it.value());
    out.sync();
    return out.status() == QSettings::NoError;
}

} // namespace

struct UserDefaults::File {
    explicit File(const QString& filePath) : path(filePath) {
        const QSettings in(path, QSettings::IniFormat);
        for (const QString& key : in.allKeys())
            values.insert(key, in.value(key));
    }
    ~File() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (writer.joinable())
            writer.join(); // writes what is pending first
        else if (changes > writtenChanges)
            writeValues(path, values);
    }

    // Under the lock: a change to write.
    void changed() {
        ++changes;
        if (!writer.joinable())
            writer = std::thread([this] { writeLoop(); });
        wake.notify_one();
    }

    void writeLoop() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || changes > writtenChanges; });
            if (changes == writtenChanges)
                return; // stopping, nothing left
            // Every change made so far, in one write; those made meanwhile go in the next.
            const quint64 target = changes;
            const QVariantMap snapshot = values;
            lock.unlock();
            const bool ok = writeValues(path, snapshot);
            {
                std::lock_guard guard(observerMutex());
                if (observer())
                    observer()(path);
            }
            lock.lock();
            writtenChanges = target;
            lastWriteOk = ok;
            written.notify_all();
        }
    }

    bool synchronize() {
        std::unique_lock lock(mutex);
        if (changes > writtenChanges)
            wake.notify_one();
        else if (!lastWriteOk)
            changed(); // a failed write is tried again, so that the answer is about now
        const quint64 target = changes;
        written.wait(lock, [&] { return writtenChanges >= target; });
        return lastWriteOk;
    }

    const QString path;
    std::mutex mutex; // everything below
    std::condition_variable wake, written;
    QVariantMap values;
    quint64 changes = 0;        // the number of the latest change
    quint64 writtenChanges = 0; // the latest change on disk
    bool lastWriteOk = true;
    bool stopping = false;
    std::thread writer;
};

namespace {

// The files open in this process, so that objects on one file share its values.
std::shared_ptr<UserDefaults::File> openFile(const QString& path) {
    static auto* mutex = new std::mutex;
    static auto* files = new QHash<QString, std::weak_ptr<UserDefaults::File>>;
    const QString key = QFileInfo(path).absoluteFilePath();
    std::lock_guard lock(*mutex);
    if (auto open = files->value(key).lock())
        return open;
    auto file = std::make_shared<UserDefaults::File>(path);
    files->insert(key, file);
    return file;
}

} // namespace

UserDefaults::UserDefaults() : m_file(openFile(defaultPath())) {}

UserDefaults::UserDefaults(const QString& filePath) : m_file(openFile(filePath)) {}

UserDefaults::~UserDefaults() = default;

UserDefaults& UserDefaults::standard() {
    static UserDefaults* defaults = [] {
        auto* made = new UserDefaults; // used from exit handlers, so never destroyed
        // What is still pending at the exit is written before the process ends.
        std::atexit([] { standard().synchronize(); });
        return made;
    }();
    return *defaults;
}

std::shared_ptr<UserDefaults::File> UserDefaults::file() const {
    std::lock_guard lock(m_mutex);
    return m_file;
}

void UserDefaults::setFilePath(const QString& filePath) {
    auto next = openFile(filePath);
    std::shared_ptr<File> previous;
    {
        std::lock_guard lock(m_mutex);
        previous = std::exchange(m_file, std::move(next));
    }
    previous->synchronize();
}

QString UserDefaults::filePath() const {
    return file()->path;
}

void UserDefaults::registerDefaults(const QVariantMap& defaults) {
    std::lock_guard lock(m_mutex);
    for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it)
        m_registered.insert(it.key(), it.value());
}

QVariant UserDefaults::objectForKey(const QString& key) const {
    const auto f = file();
    {
        std::lock_guard lock(f->mutex);
        if (auto it = f->values.constFind(normalizedKey(key)); it != f->values.constEnd())
            return *it;
    }
    std::lock_guard lock(m_mutex);
    return m_registered.value(key);
}

void UserDefaults::setObject(const QVariant& value, const QString& key) {
    if (!value.isValid() || value.isNull()) {
        removeObject(key);
        return;
    }
    const auto f = file();
    {
        std::lock_guard lock(f->mutex);
        f->values.insert(normalizedKey(key), value);
        f->changed();
    }
    announceChange(key);
}

void UserDefaults::removeObject(const QString& key) {
    const auto f = file();
    {
        std::lock_guard lock(f->mutex);
        // A key goes with the keys grouped under it, as the ini file groups them.
        const QString normalized = normalizedKey(key);
        const QString group = normalized + QLatin1Char('/');
        for (auto it = f->values.begin(); it != f->values.end();)
            if (normalized.isEmpty() || it.key() == normalized || it.key().startsWith(group))
                it = f->values.erase(it);
            else
                ++it;
        f->changed();
    }
    announceChange(key);
}

void UserDefaults::announceChange(const QString& key) {
    // Outside the lock, so that an observer may read the store at once.
    if (this == &standard())
        NotificationCenter::defaultCenter().post(kDidChangeNotification, {}, {{QStringLiteral("key"), key}});
}

bool UserDefaults::containsStoredKey(const QString& key) const {
    const auto f = file();
    std::lock_guard lock(f->mutex);
    return f->values.contains(normalizedKey(key));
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
    return file()->synchronize();
}

void UserDefaults::setWriteObserver(std::function<void(const QString& filePath)> function) {
    std::lock_guard lock(observerMutex());
    observer() = std::move(function);
}

} // namespace platform
