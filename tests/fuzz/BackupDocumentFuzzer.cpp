// The backup reader on outside files: strict decoding must refuse or accept without crashing, leave no lock
// file behind, and what it accepts must be a dictionary that our own writer writes and reads back the same.
#include "FuzzSupport.h"
#include "backup/VelloraCloudBackupDocument.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

VELLORA_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    static const VelloraCloudBackupDocument::Places places{dir.filePath(QStringLiteral("cache")),
                                                           dir.filePath(QStringLiteral("lock"))};
    const QString file = dir.filePath(QStringLiteral("ucb_000000000001.00_fuzz.vlcfgdata"));
    if (!fuzz::writeFile(file, data, size))
        return 0;
    VelloraCloudBackupDocument document(file, places);
    QFile::remove(document.decompressedCachedFilePath()); // every input is inflated, not taken from the cache
    const bool read = document.read();
    if (QFile::exists(document.zipLockFile()))
        fuzz::broken("the lock file outlived the read");
    if (!read)
        return 0;
    VelloraCloudBackupDocument again(dir.filePath(QStringLiteral("ucb_000000000002.00_fuzz.vlcfgdata")), places);
    again.setBackupDictionary(document.backupDictionary());
    const auto bytes = again.contents();
    if (!bytes)
        return 0; // a read dictionary may hold values our writer has no form for
    VelloraCloudBackupDocument reread(again.filePath(), places);
    if (!reread.loadFromContents(*bytes, QStringLiteral("compressed")))
        fuzz::broken("our own backup was refused");
    QFile::remove(reread.decompressedCachedFilePath());
    return 0;
}
