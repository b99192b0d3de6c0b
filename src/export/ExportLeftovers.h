#pragma once

#include <QString>

// The private folders exports render into ("vellora-export-…" in the cache folder) normally go when the
// export ends; a run that is killed leaves its folder with a partial file. Each folder carries the process that
// renders into it, so that a later start removes exactly the folders whose process has gone.
namespace ExportLeftovers {

// Records this process as the one rendering into the folder.
void markFolderInUse(const QString& folder);
// Removes the marked folders under `temporaryFolder` whose process has ended; how many went.
int removeAbandonedFolders(const QString& temporaryFolder);

} // namespace ExportLeftovers
