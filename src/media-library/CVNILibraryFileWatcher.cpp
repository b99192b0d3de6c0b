#include "media-library/CVNILibraryFileWatcher.h"

#include <QFile>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;

} // namespace

std::shared_ptr<CVNILibraryFileWatcher> CVNILibraryFileWatcher::start(const QString& path, Handlers handlers) {
    if (path.isEmpty())
        return nullptr;
    const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0)
        return nullptr;
    std::shared_ptr<CVNILibraryFileWatcher> watcher(new CVNILibraryFileWatcher(path, std::move(handlers), inotify));
    if (!watcher->watch())
        return nullptr;
    return watcher;
}

CVNILibraryFileWatcher::CVNILibraryFileWatcher(QString path, Handlers handlers, int inotify)
    : m_path(std::move(path)), m_handlers(std::move(handlers)), m_inotify(inotify),
      m_notifier(new QSocketNotifier(qintptr(inotify), QSocketNotifier::Read, this)) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    m_retry.setSingleShot(true);
    QObject::connect(&m_settle, &QTimer::timeout, this, [this] { settled(); });
    QObject::connect(&m_retry, &QTimer::timeout, this, [this] { retry(); });
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
}

CVNILibraryFileWatcher::~CVNILibraryFileWatcher() {
    m_notifier->setEnabled(false);
    ::close(m_inotify);
}

// Watches the file now at the path, if it can be opened for reading. The watch is placed through the opened
// descriptor, so it is on the very file that was opened even when the path changes meanwhile.
bool CVNILibraryFileWatcher::watch() {
    unwatch();
    const QByteArray native = QFile::encodeName(m_path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::fstat(fd, &st) == 0)
        m_watch = ::inotify_add_watch(m_inotify, self.constData(), kEvents);
    ::close(fd);
    if (m_watch < 0)
        return false;
    m_file = {quint64(st.st_dev), quint64(st.st_ino), quint64(st.st_nlink)};
    m_knownPath = m_path;
    return true;
}

void CVNILibraryFileWatcher::unwatch() {
    if (m_watch >= 0)
        ::inotify_rm_watch(m_inotify, m_watch);
    m_watch = -1;
    m_file = {};
    m_knownPath.clear();
}

void CVNILibraryFileWatcher::readEvents() {
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t n = ::read(m_inotify, buffer.data(), buffer.size());
        if (n <= 0)
            return; // drained (EAGAIN), or nothing more to read
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (m_waiting)
                continue;
            if (event->mask & IN_Q_OVERFLOW) {
                eventArrived(); // events were lost: one of them may have been a change
                continue;
            }
            // Events of a watch let go before (the file deleted or replaced) still arrive: they are not ours.
            if (event->wd != m_watch)
                continue;
            if (event->mask & (IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED))
                deleted();
            else if (event->mask & IN_ATTRIB)
                attributesChanged();
            else if (event->mask & IN_MOVE_SELF)
                moved();
            else if (event->mask & IN_MODIFY)
                eventArrived();
        }
    }
}

// inotify tells a change of the link count (a name added or removed) only as an attribute change: compare the
// count, so a mode or time change alone stays quiet.
void CVNILibraryFileWatcher::attributesChanged() {
    if (m_knownPath.isEmpty())
        return; // renamed to somewhere unknown: its deletion still comes as its own event
    struct stat st {};
    const QByteArray native = QFile::encodeName(m_knownPath);
    const Identity now = ::stat(native.constData(), &st) == 0
                             ? Identity{quint64(st.st_dev), quint64(st.st_ino), quint64(st.st_nlink)}
                             : Identity{};
    if (!now.sameFile(m_file)) {
        deleted(); // its name now leads nowhere or to another file: deleted, or replaced by a rename over it
        return;
    }
    if (now.links == m_file.links)
        return;
    m_file.links = now.links;
    eventArrived();
}

void CVNILibraryFileWatcher::moved() {
    // Renamed: the watch goes with it. Only a return to the watched path tells us its name again.
    struct stat st {};
    const QByteArray native = QFile::encodeName(m_path);
    const bool atPath =
        ::stat(native.constData(), &st) == 0 && Identity{quint64(st.st_dev), quint64(st.st_ino), 0}.sameFile(m_file);
    m_knownPath = atPath ? m_path : QString();
    eventArrived();
}

void CVNILibraryFileWatcher::deleted() {
    // Wait for a file at the path, and tell nothing until one can be opened.
    unwatch();
    m_waiting = true;
    m_settle.stop();
    if (m_handlers.gone)
        m_handlers.gone(true);
    m_retry.setInterval(kFirstRetryMs);
    m_retry.start();
}

void CVNILibraryFileWatcher::eventArrived() {
    if (!m_waiting)
        m_settle.start(); // restarted by every event of the burst
}

void CVNILibraryFileWatcher::settled() {
    if (!m_waiting && m_handlers.changed)
        m_handlers.changed();
}

void CVNILibraryFileWatcher::retry() {
    if (!watch()) {
        m_retry.setInterval(std::min(kLongestRetryMs, m_retry.interval() * 2));
        m_retry.start();
        return;
    }
    m_waiting = false;
    if (m_handlers.gone)
        m_handlers.gone(false);
    // The new file may still be being written: report it once it has been quiet for a moment.
    m_settle.start();
}
