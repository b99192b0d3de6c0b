#pragma once

#include "platform/foundation/Object.h"
#include "utilities/CVNMediaItemSummaryData.h"

#include <QList>
#include <memory>

class CVNIMediaItem;
class CVNMediaItemLocalData;

// Summaries of songs for the play queue, from music-library items or from Vellora's own song records. They
// live with the records because the summary class sits below the model.
using CVNMediaItemSummaryDataPtr = std::shared_ptr<CVNMediaItemSummaryData>;

CVNMediaItemSummaryDataPtr mediaItemSummaryDataFromMPMediaItem(const CVNIMediaItem& item);
CVNMediaItemSummaryDataPtr mediaItemSummaryDataFromMediaItemLocalData(const CVNMediaItemLocalData& song);
// Library items and playlist entries (their items) in order; other objects are skipped.
QList<CVNMediaItemSummaryDataPtr> mediaItemSummaryArrayFromMPMediaItemArray(const QList<platform::ObjectPtr>& items);
// Song records in order; other objects are skipped.
QList<CVNMediaItemSummaryDataPtr>
mediaItemSummaryArrayFromMediaItemLocalDataArray(const QList<platform::ObjectPtr>& songs);
