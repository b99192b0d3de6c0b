#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>

// The store's configuration export (what an automatic backup holds) read from a copy of the saved store file, on
// whichever thread calls it: the copy is taken in short steps that let the application's own saves through, and the
// export then reads the copy with a context of its own, so that nothing the window uses is touched or locked while
// 20,000 songs are read. The copy lives in `scratchFolder` only while it is read. The work stops early when the
// thread's cancellation scope (platform/foundation/Cancellation.h) is cancelled.
class VelloraStoreSnapshotExport {
public:
    // None when cancelled or failed (`why` says which). The copy is read-only: records read from it are not
    // repaired (a mark keeps lacking the identifier its next reading in the window gives it), so the export holds
    // what the window's own export holds.
    static std::optional<QVariantMap> exportStore(const QString& storePath, const QString& scratchFolder,
                                                  QString* why = nullptr);
};
