/*
 * Turns library items and song records into shared summaries of title, album, artist and optional
 * identifier. The two list builders cast their objects to a known type and hand the matches to the
 * two single-item builders, which read the source's own accessors. Nothing is kept between calls.
 */
#include "model/CVNMediaItemSummaryDataBuilders.h"

#include "media-library/CVNIPlaylistMediaItem.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/KeyValueChange.h"
#include "utilities/CVNIMediaItemEnhancements.h"

namespace {
// Keeps a missing identifier apart from zero: nil or null gives nullopt, while a stored 0 gives 0.
std::optional<qint64> identifier(const QVariant& number) {
    if (platform::isNilOrNull(number))
        return std::nullopt;
    return number.toLongLong();
}
} // namespace

CVNMediaItemSummaryDataPtr mediaItemSummaryDataFromMPMediaItem(const CVNIMediaItem& item) {
    return std::make_shared<CVNMediaItemSummaryData>(cvnTitleAsString(item), cvnAlbumAsString(item),
                                                     cvnArtistAsString(item),
                                                     identifier(cvnPersistentIDAsNumber(item)));
}

CVNMediaItemSummaryDataPtr mediaItemSummaryDataFromMediaItemLocalData(const CVNMediaItemLocalData& song) {
    return std::make_shared<CVNMediaItemSummaryData>(song.title().toString(), song.albumTitle().toString(),
                                                     song.artist().toString(), identifier(song.persistentID()));
}

QList<CVNMediaItemSummaryDataPtr> mediaItemSummaryArrayFromMPMediaItemArray(const QList<platform::ObjectPtr>& items) {
    QList<CVNMediaItemSummaryDataPtr> out;
    for (const auto& object : items) {
        // The direct cast is tried first, and an entry is unwrapped when it fails. An entry
        // without an item adds nothing, so the result can be shorter than the input and positions
        // in the two lists need not match.
        if (const auto item = std::dynamic_pointer_cast<CVNIMediaItem>(object))
            out.append(mediaItemSummaryDataFromMPMediaItem(*item));
        else if (const auto entry = std::dynamic_pointer_cast<CVNIPlaylistMediaItem>(object))
            if (entry->mediaItem())
                out.append(mediaItemSummaryDataFromMPMediaItem(*entry->mediaItem()));
    }
    return out;
}

QList<CVNMediaItemSummaryDataPtr>
mediaItemSummaryArrayFromMediaItemLocalDataArray(const QList<platform::ObjectPtr>& songs) {
    QList<CVNMediaItemSummaryDataPtr> out;
    for (const auto& object : songs)
        if (const auto song = std::dynamic_pointer_cast<CVNMediaItemLocalData>(object))
            out.append(mediaItemSummaryDataFromMediaItemLocalData(*song));
    return out;
}
