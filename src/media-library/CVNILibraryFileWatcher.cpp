#include "media-library/CVNILibraryFileWatcher.h"

#include <QFile>
#include <QFileSystemWatcher>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file's identity, 0 when it cannot be opened for reading.
quint64 openableInode(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    return ok ? (quint64(st.st_dev) << 40) ^ quint64(st.st_ino) ^ 1 : 0;
}

} // namespace

std::shared_ptr<CVNILibraryFileWatcher> CVNILibraryFileWatcher::start(const QString& path, Handlers handlers) {
    if (path.isEmpty() || openableInode(path) == 0)
        return nullptr;
    std::shared_ptr<CVNILibraryFileWatcher> watcher(new CVNILibraryFileWatcher(path, std::move(handlers)));
    watcher->watch();
    return watcher;
}

CVNILibraryFileWatcher::CVNILibraryFileWatcher(QString path, Handlers handlers)
    : m_path(std::move(path)), m_handlers(std::move(handlers)), m_watcher(new QFileSystemWatcher(this)) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    m_retry.setSingleShot(true);
    QObject::connect(&m_settle, &QTimer::timeout, this, [this] { settled(); });
    QObject::connect(&m_retry, &QTimer::timeout, this, [this] { retry(); });
    QObject::connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { eventArrived(); });
}

CVNILibraryFileWatcher::~CVNILibraryFileWatcher() = default;

void CVNILibraryFileWatcher::watch() {
    if (!m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
    m_inode = openableInode(m_path);
    m_watcher->addPath(m_path);
}

void CVNILibraryFileWatcher::eventArrived() {
    if (!m_waiting)
        m_settle.start(); // restarted by every event of the burst
}

void CVNILibraryFileWatcher::settled() {
    const quint64 inode = openableInode(m_path);
    if (inode == 0) {
        // Gone from its path: wait for a file there, and tell nothing until one can be opened.
        m_waiting = true;
        if (!m_watcher->files().isEmpty())
            m_watcher->removePaths(m_watcher->files());
        if (m_handlers.gone)
            m_handlers.gone(true);
        m_retry.setInterval(kFirstRetryMs);
        m_retry.start();
        return;
    }
    // Another file at the path (replaced while the burst settled): watch that one.
    if (inode != m_inode || !m_watcher->files().contains(m_path))
        watch();
    if (m_handlers.changed)
        m_handlers.changed();
}

void CVNILibraryFileWatcher::retry() {
    if (openableInode(m_path) == 0) {
        m_retry.setInterval(std::min(kLongestRetryMs, m_retry.interval() * 2));
        m_retry.start();
        return;
    }
    m_waiting = false;
    watch();
    if (m_handlers.gone)
        m_handlers.gone(false);
    // The new file may still be being written: report it once it has been quiet for a moment.
    m_settle.start();
}
