/*
 * Clears export folders whose owning process has ended. A folder is marked with the id of the
 * process using it, and a later sweep of the temporary folder deletes it only once that id belongs
 * to no process.
 */
#include "export/ExportLeftovers.h"

#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <csignal>

namespace {
const QString kOwnerFile = QStringLiteral(".vellora-export-owner");

bool processIsGone(qint64 pid) {
    // Signal 0 delivers nothing and only tests the id. EPERM would mean the process exists, so
    // only ESRCH counts as gone; ids of 0 or below address process groups and are ruled out first.
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}
} // namespace

namespace ExportLeftovers {

void markFolderInUse(const QString& folder) {
    QFile owner(QDir(folder).filePath(kOwnerFile));
    if (owner.open(QIODevice::WriteOnly | QIODevice::Truncate))
        owner.write(QByteArray::number(QCoreApplication::applicationPid()));
}

int removeAbandonedFolders(const QString& temporaryFolder) {
    int removed = 0;
    const QDir temporary(temporaryFolder);
    const QStringList folders =
        temporary.entryList({QStringLiteral("vellora-export-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : folders) {
        QDir folder(temporary.filePath(name));
        QFile owner(folder.filePath(kOwnerFile));
        // Unmarked folders may be another program's use of the name: they stay.
        if (!owner.open(QIODevice::ReadOnly))
            continue;
        bool ok = false;
        // An empty or non-numeric marker leaves ok false, and the folder stays.
        const qint64 pid = owner.read(32).trimmed().toLongLong(&ok);
        owner.close();
        if (!ok || !processIsGone(pid))
            continue;
        if (folder.removeRecursively()) {
            ++removed;
            CVNLog(QStringLiteral("Removed the partial file of an export that did not end: %1").arg(folder.path()));
        }
    }
    return removed;
}

} // namespace ExportLeftovers
