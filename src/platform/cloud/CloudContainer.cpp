/*
 * Turns file system events around a folder into two signals, one for its contents and one for its
 * presence. A watcher event checks presence at once and starts a timer; when that runs out,
 * presence is checked again and metadataDidUpdate goes out. When presence flips, the watcher is
 * re-armed, and a folder that has appeared gets its key-value file read before availabilityChanged
 * is emitted.
 */
#include "platform/cloud/CloudContainer.h"

#include <QDir>
#include <QFileInfo>

namespace platform {

CloudContainer::CloudContainer(QObject* parent) : QObject(parent) {
    m_batch.setSingleShot(true);
    m_batch.setInterval(kDefaultBatchingIntervalMs);
    connect(&m_batch, &QTimer::timeout, this, [this] {
        checkAvailability();
        emit metadataDidUpdate();
    });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString&) { changed(); });
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this](const QString&) { changed(); });
}

void CloudContainer::setFolder(const QString& folder) {
    const QString clean = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
    if (clean == m_folder)
        return;
    m_folder = clean;
    // The store needs the new path before synchronize, which reads from whatever path is set.
    m_store.setFilePath(m_folder.isEmpty() ? QString() : QDir(m_folder).filePath(CloudKeyValueStore::kFileName));
    m_store.synchronize();
    rearm();
    checkAvailability();
}

bool CloudContainer::isAvailable() const {
    return !m_folder.isEmpty() && QFileInfo(m_folder).isDir();
}

QStringList CloudContainer::entries(const QString& suffix) const {
    // QDir takes an empty path as the current directory, so having no folder must be answered
    // here.
    if (m_folder.isEmpty())
        return {};
    QStringList out;
    const QStringList names = QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names)
        if (suffix.isEmpty() || name.endsWith(suffix, Qt::CaseInsensitive))
            out.append(name);
    return out;
}

void CloudContainer::start() {
    m_started = true;
    rearm();
    // Recorded without a signal; later checks report only a change from this state.
    m_available = isAvailable();
}

void CloudContainer::stop() {
    m_started = false;
    m_batch.stop();
    rearm();
}

void CloudContainer::checkAvailability() {
    const bool now = isAvailable();
    if (now == m_available)
        return;
    m_available = now;
    rearm();
    if (now)
        m_store.synchronize();
    emit availabilityChanged(now);
}

void CloudContainer::rearm() {
    const QStringList watched = m_watcher.directories() + m_watcher.files();
    if (!watched.isEmpty())
        m_watcher.removePaths(watched);
    if (!m_started || m_folder.isEmpty())
        return;
    // The folder itself for its files; the nearest existing ancestor for the folder appearing or going away.
    QStringList paths;
    if (QFileInfo(m_folder).isDir())
        paths.append(m_folder);
    QString up = QFileInfo(m_folder).absolutePath();
    while (!up.isEmpty()) {
        if (QFileInfo(up).isDir()) {
            paths.append(up);
            break;
        }
        const QString next = QFileInfo(up).absolutePath();
        // The root is its own parent, which ends the climb.
        if (next == up)
            break;
        up = next;
    }
    if (!paths.isEmpty())
        m_watcher.addPaths(paths);
}

void CloudContainer::changed() {
    checkAvailability();
    // A running timer is not restarted: at the default interval, changes at 0, 3 and 7 s give one
    // update at 8 s, and a steady stream of changes cannot postpone it.
    if (!m_batch.isActive())
        m_batch.start();
}

} // namespace platform
