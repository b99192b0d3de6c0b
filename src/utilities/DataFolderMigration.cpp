#include "utilities/DataFolderMigration.h"

#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where each part of the group container goes, relative to it and to the data folder. The store's folder comes
// last: while its files are still in the old place, a start that was interrupted moves the rest on the next run.
const QList<DataFolderMigration::Part> kGroupContainerParts{
    {QStringLiteral("Library/Private Documents"), QStringLiteral("Private Documents")},
    {QStringLiteral("Documents"), QStringLiteral("Documents")},
    {QStringLiteral("Library/Application Support"), QString()},
};

QString joined(const QString& folder, const QString& part) {
    return part.isEmpty() ? folder : folder + QLatin1Char('/') + part;
}

struct Step {
    QString from;
    QString to;
};

struct Plan {
    QList<Step> moves;
    QStringList doneBefore; // copies already switched in by an earlier run: only the old copy is left to remove
    QStringList leftBehind;
};

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

bool lstatPath(const QString& path, struct stat* st) {
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// One entry of the old tree against its new place: moved whole when the place is free, merged entry by entry when
// both are folders, left behind otherwise (a file of the same name is already there).
void plan(const QString& from, const QString& to, Plan& out) {
    struct stat source {
    }, target{};
    if (!lstatPath(from, &source))
        return;
    if (!lstatPath(to, &target)) {
        out.moves.append({from, to});
        return;
    }
    if (S_ISDIR(source.st_mode) && S_ISDIR(target.st_mode)) {
        for (const QString& name : entriesOf(from))
            plan(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name, out);
        return;
    }
    // A copy keeps the size and the modification time: the same file here and there was switched in by a run that
    // ended before it removed the old copy.
    if (S_ISREG(source.st_mode) && S_ISREG(target.st_mode) && source.st_size == target.st_size &&
        source.st_mtim.tv_sec == target.st_mtim.tv_sec) {
        out.doneBefore.append(from);
        return;
    }
    out.leftBehind.append(from);
}

bool removeTree(const QString& path) {
    struct stat st {};
    if (!lstatPath(path, &st))
        return true;
    if (S_ISDIR(st.st_mode))
        return QDir(path).removeRecursively();
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

// Removes the empty folders of the old tree from the deepest up, and the old root and its parent when nothing is
// left in them.
void removeEmptyFolders(const QString& folder) {
    struct stat st {};
    if (!lstatPath(folder, &st) || !S_ISDIR(st.st_mode))
        return;
    for (const QString& name : entriesOf(folder))
        removeEmptyFolders(folder + QLatin1Char('/') + name);
    QDir().rmdir(folder);
}

bool copyFile(const QString& from, const QString& to, const struct stat& source, QString* why) {
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        *why = QStringLiteral("%1: %2").arg(from, systemError(errno));
        return false;
    }
    const int out =
        ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, source.st_mode & 0777);
    if (out < 0) {
        *why = QStringLiteral("%1: %2").arg(to, systemError(errno));
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t written = 0; ok && written < got;) {
            const ssize_t n = ::write(out, buffer + written, size_t(got - written));
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            written += n > 0 ? n : 0;
        }
        if (!ok)
            break;
    }
    // On the disk before the old copy is removed; the time kept so that a later run knows the copy for its own.
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    ok = ok && ::fsync(out) == 0 && ::futimens(out, times) == 0;
    if (!ok)
        *why = QStringLiteral("%1: %2").arg(to, systemError(errno));
    ::close(out);
    ::close(in);
    return ok;
}

bool copyTree(const QString& from, const QString& to, QString* why) {
    struct stat st {};
    if (!lstatPath(from, &st)) {
        *why = QStringLiteral("%1: %2").arg(from, systemError(errno));
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        const QString target = QFile::symLinkTarget(from);
        if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(to).constData()) == 0)
            return true;
        *why = QStringLiteral("%1: %2").arg(to, systemError(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(QFile::encodeName(to).constData(), st.st_mode & 0777) != 0) {
            *why = QStringLiteral("%1: %2").arg(to, systemError(errno));
            return false;
        }
        for (const QString& name : entriesOf(from))
            if (!copyTree(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name, why))
                return false;
        return true;
    }
    if (S_ISREG(st.st_mode))
        return copyFile(from, to, st, why);
    return true; // sockets and pipes are not data
}

bool renamePath(const QString& from, const QString& to, int* code) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *code = errno;
    return false;
}

// Renames every step, or none: on a failure the renames made are undone in reverse. Answers the failing errno.
int renameAll(const QList<Step>& steps, QString* why) {
    for (qsizetype i = 0; i < steps.size(); ++i) {
        int code = 0;
        if (renamePath(steps[i].from, steps[i].to, &code))
            continue;
        *why = QStringLiteral("%1 → %2: %3").arg(steps[i].from, steps[i].to, systemError(code));
        for (qsizetype j = i - 1; j >= 0; --j) {
            int undo = 0;
            if (!renamePath(steps[j].to, steps[j].from, &undo))
                CVNLogWarning(QStringLiteral("Could not put %1 back as %2: %3")
                           .arg(steps[j].to, steps[j].from, systemError(undo)));
        }
        return code;
    }
    return 0;
}

QString relativeTo(const QString& folder, const QString& path) {
    return path.mid(folder.size() + 1);
}

} // namespace

void DataFolderMigration::unnestApplicationFolders() {
    const QString app = QCoreApplication::applicationName();
    if (app.isEmpty())
        return;
    for (const auto location :
         {QStandardPaths::AppConfigLocation, QStandardPaths::AppDataLocation, QStandardPaths::CacheLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty())
            moveFolderInto(folder + QLatin1Char('/') + app, folder);
    }
}

QString DataFolderMigration::movedPath(const QString& oldRoot, const QString& dataFolder, const QString& path) {
    const QString root = QDir::cleanPath(oldRoot);
    const QString clean = QDir::cleanPath(path);
    for (const Part& part : kGroupContainerParts) {
        const QString from = joined(root, part.oldPart);
        if (clean == from || clean.startsWith(from + QLatin1Char('/')))
            return QDir::cleanPath(joined(QDir::cleanPath(dataFolder), part.newPart) + clean.mid(from.size()));
    }
    return path;
}

QString DataFolderMigration::stagingFolder(const QString& dataFolder) {
    return QDir::cleanPath(dataFolder) + QStringLiteral("/.moving-in");
}

DataFolderMigration::Report DataFolderMigration::run(const QString& oldRoot, const QString& dataFolder, Mode mode) {
    return move(oldRoot, kGroupContainerParts, dataFolder, mode);
}

DataFolderMigration::Report DataFolderMigration::moveFolderInto(const QString& from, const QString& to) {
    return move(from, {Part{}}, to, Mode::Automatic);
}

DataFolderMigration::Report DataFolderMigration::move(const QString& oldRootPath, const QList<Part>& parts,
                                                      const QString& dataFolderPath, Mode mode) {
    Report report;
    const QString oldRoot = QDir::cleanPath(oldRootPath);
    const QString dataFolder = QDir::cleanPath(dataFolderPath);
    const QString staging = stagingFolder(dataFolder);
    struct stat rootInfo {};
    if (oldRoot.isEmpty() || !lstatPath(oldRoot, &rootInfo) || !S_ISDIR(rootInfo.st_mode)) {
        // A copy an interrupted run left in the hidden folder is of no use once the old tree is gone.
        removeTree(staging);
        return report;
    }
    const auto keepOldPlace = [&](const QString& why) {
        report.outcome = Outcome::KeptOldPlace;
        report.failure = why;
        CVNLogWarning(QStringLiteral("Could not move the data from %1 to %2 (%3); reading it in its old place")
                   .arg(oldRoot, dataFolder, why));
        return report;
    };
    if (!QDir().mkpath(dataFolder) || !QFileInfo(dataFolder).isDir())
        return keepOldPlace(QStringLiteral("%1 cannot be made").arg(dataFolder));
    removeTree(staging);

    Plan steps;
    for (const Part& part : parts)
        plan(joined(oldRoot, part.oldPart), joined(dataFolder, part.newPart), steps);
    report.leftBehind = steps.leftBehind;

    struct stat dataInfo {};
    bool copy =
        mode == Mode::CopyThenSwitch || (lstatPath(dataFolder, &dataInfo) && dataInfo.st_dev != rootInfo.st_dev);
    if (!steps.moves.isEmpty() && !copy) {
        QString why;
        const int code = renameAll(steps.moves, &why);
        if (code == EXDEV)
            copy = true;
        else if (code != 0)
            return keepOldPlace(why);
    }
    if (!steps.moves.isEmpty() && copy) {
        report.copied = true;
        // Copied beside the new place first, then switched in by renames on the new place's file system.
        QList<Step> switches;
        QString why;
        bool ok = QDir().mkdir(staging);
        if (!ok)
            why = QStringLiteral("%1 cannot be made").arg(staging);
        for (const Step& step : std::as_const(steps.moves)) {
            if (!ok)
                break;
            const QString copyPath = staging + QLatin1Char('/') + relativeTo(dataFolder, step.to);
            ok = QDir().mkpath(QFileInfo(copyPath).path()) && copyTree(step.from, copyPath, &why);
            switches.append({copyPath, step.to});
        }
        if (ok && renameAll(switches, &why) != 0)
            ok = false;
        if (!ok) {
            removeTree(staging);
            return keepOldPlace(why);
        }
        for (const Step& step : std::as_const(steps.moves))
            if (!removeTree(step.from))
                CVNLogWarning(QStringLiteral("Could not remove the old copy %1").arg(step.from));
        removeTree(staging);
    }
    for (const QString& old : std::as_const(steps.doneBefore))
        removeTree(old);
    for (const QString& kept : std::as_const(steps.leftBehind))
        CVNLogWarning(QStringLiteral("Left %1 in its old place: %2 already holds a file of that name").arg(kept, dataFolder));
    removeEmptyFolders(oldRoot);
    // The folder it was in goes too when nothing else is left there (the containers' folder after its last group).
    QDir().rmdir(QFileInfo(oldRoot).path());
    if (steps.moves.isEmpty() && steps.doneBefore.isEmpty())
        return report;
    report.outcome = Outcome::Moved;
    CVNLog(QStringLiteral("Moved the data from %1 to %2%3")
               .arg(oldRoot, dataFolder, report.copied ? QStringLiteral(" (copied across file systems)") : QString()));
    return report;
}
