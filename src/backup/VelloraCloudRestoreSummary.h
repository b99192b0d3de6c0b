#pragma once

#include "store/VelloraCloudRestoreStats.h"

#include <QString>

// The closing words of a restore, as the restore window shows them.
namespace VelloraCloudRestoreSummary {

// None for 0, the text for one for 1, else the format ("%lu …") filled with the count.
QString resultCounterString(quint64 count, const QString& manyFormat, const QString& one);
// Folders, playlists and songs lines with what was created, updated, added, removed or failed, and the notice
// about removed songs; "No changes made." when nothing was counted.
QString resultsString(const VelloraCloudRestoreStats& stats);

} // namespace VelloraCloudRestoreSummary
