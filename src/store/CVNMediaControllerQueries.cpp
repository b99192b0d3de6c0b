// Song lists: sort orders, sections, the search predicate, fetch requests and the file types the store accepts.
#include "store/CVNMediaController.h"

#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "utilities/CVNFileManager.h"
#include "utilities/CVNPerformBlock.h"

using platform::FetchRequest;
using platform::Predicate;
using platform::SortDescriptor;

namespace {

// Turns a numeric sort order into the parts of a song list: default direction, section key path,
// sort descriptors and the finished fetch request. The order is an index into mediaItemSortKeys(),
// so that list, the direction table and the switches have to agree on positions. Orders 1 to 10
// are sorted by the fetch, while others take the songs as the config record holds them. The search
// template and the named predicates are kept for reuse, and the file-type helpers rely largely on
// CVNFileManager.
constexpr auto kNatural = SortDescriptor::Comparison::LocalizedStandardCompare;
// The plain comparison serves dates and numbers as well as albumTitle. The localized one above is
// for titles and artists, where it puts "Track 2" before "Track 10".
constexpr auto kPlain = SortDescriptor::Comparison::Compare;

// Records of another class are dropped without notice, so the result can be shorter than the
// input.
template <class T> QList<std::shared_ptr<T>> typed(const QList<platform::ManagedObjectPtr>& records) {
    QList<std::shared_ptr<T>> out;
    out.reserve(records.size());
    for (const auto& r : records)
        if (auto t = std::dynamic_pointer_cast<T>(r))
            out.append(t);
    return out;
}

} // namespace

// The position is the sort order number: 0 is sortIndex, 1 title and 10 importStatusNumber.
// Inserting a key in the middle would shift the later numbers and break the tables and switches
// that use them.
QStringList CVNMediaController::mediaItemSortKeys() {
    static const QStringList keys{QStringLiteral("sortIndex"),
                                  QStringLiteral("title"),
                                  QStringLiteral("dateAdded"),
                                  QStringLiteral("bpm"),
                                  QStringLiteral("lastAccessedDate"),
                                  QStringLiteral("audioMarkCount"),
                                  QStringLiteral("artist"),
                                  QStringLiteral("albumTitle"),
                                  QStringLiteral("notes"),
                                  QStringLiteral("playbackDuration"),
                                  QStringLiteral("importStatusNumber")};
    return keys;
}

// An unknown key gives 0, the same as sortIndex, so a result of 0 does not show that the key
// exists.
int32_t CVNMediaController::mediaItemSortForKey(const QString& key) {
    const qsizetype index = mediaItemSortKeys().indexOf(key);
    return index < 0 ? 0 : int32_t(index);
}

// Orders 2 and 5, dateAdded and audioMarkCount, start descending, and the other entries ascending.
// A number outside the table gives false.
bool CVNMediaController::ascendingFromMediaFetchSortOrder(int32_t order) {
    static const bool table[] = {true, true, false, true, true, false, true, true, true, true, true, true};
    return order >= 0 && order < 12 ? table[order] : false;
}

// The key path returned for orders 1, 6 and 7 is also the first sort key of the same order.
// Sections need their rows grouped by that key, so the two have to change together.
QString CVNMediaController::sectionNameKeyPathForSortOrder(int32_t order) {
    switch (order) {
    case 1:
        return QStringLiteral("sectionIdentifier");
    case 6:
        return QStringLiteral("artistSectionId");
    case 7:
        return QStringLiteral("albumTitleSectionId");
    default:
        return {};
    }
}

// Each order ends with tie-breakers, so songs with an equal first key still come in a defined
// sequence. The ascending flag applies to the tie-breakers too: a descending list by artist also
// runs backwards through albums and titles.
std::optional<QList<SortDescriptor>>
CVNMediaController::sortDescriptorsForMediaItemLocalDataWithSortOrder(int32_t order, bool ascending) {
    if (order < 1 || order > 10)
        return std::nullopt;
    const auto s = [ascending](const char* key, SortDescriptor::Comparison c) {
        return SortDescriptor(QLatin1String(key), ascending, c);
    };
    switch (order) {
    case 1:
        return QList<SortDescriptor>{s("sectionIdentifier", kNatural), s("title", kNatural), s("artist", kNatural),
                                     s("albumTitle", kPlain)};
    case 6:
        return QList<SortDescriptor>{s("artistSectionId", kNatural), s("artist", kNatural), s("albumTitle", kPlain),
                                     s("title", kNatural)};
    case 7:
        return QList<SortDescriptor>{s("albumTitleSectionId", kNatural), s("albumTitle", kPlain), s("artist", kNatural),
                                     s("title", kNatural)};
    default:
        // The range check above keeps the index within the eleven keys. Order 3, for example,
        // sorts by bpm, then artist, albumTitle and title.
        return QList<SortDescriptor>{SortDescriptor(mediaItemSortKeys().at(order), ascending, kPlain),
                                     s("artist", kNatural), s("albumTitle", kPlain), s("title", kNatural)};
    }
}

QStringList CVNMediaController::mediaItemsFilterKeys() {
    return {QStringLiteral("title"), QStringLiteral("artist"), QStringLiteral("albumTitle"), QStringLiteral("notes")};
}

// Joins one test per filter key with "||", so a hit in a single field is enough. The template is
// built on first use and keeps $FILTER open; each search then only binds its text.
Predicate CVNMediaController::mediaItemsFilterPredicateTemplate() const {
    if (!m_filterTemplate) {
        QStringList parts;
        for (const QString& key : mediaItemsFilterKeys())
            parts.append(QStringLiteral("(%1 contains[cd] $FILTER)").arg(key));
        m_filterTemplate = Predicate::fromFormat(parts.join(QStringLiteral(" || ")));
    }
    return *m_filterTemplate;
}

std::optional<Predicate> CVNMediaController::predicateForMediaItemLocalDataFilter(const QString& text) const {
    // No predicate means no filtering: the fetch request built from it covers the whole library.
    if (text.isEmpty())
        return std::nullopt;
    // The text becomes a constant of the predicate, never part of its format: quotes, % and _ are plain characters
    // and reach SQL only as a bound value.
    return mediaItemsFilterPredicateTemplate().withSubstitutionVariables({{QStringLiteral("FILTER"), text}});
}

FetchRequest CVNMediaController::fetchRequestForMediaItemLocalDataWithSortOrder(int32_t order, bool ascending,
                                                                                const std::optional<Predicate>& filter,
                                                                                const ContextPtr&) {
    FetchRequest request(CVNMediaItemLocalData::kEntityName);
    // An order without descriptors, such as 0, leaves the request unsorted instead of failing.
    if (auto sorts = sortDescriptorsForMediaItemLocalDataWithSortOrder(order, ascending))
        request.setSortDescriptors(*sorts);
    // Only songs attached to a config record are listed. A filter is joined to this condition with
    // "and", so it can narrow the library but not reach beyond it.
    const Predicate inLibrary = Predicate::fromFormat(QStringLiteral("configData != nil"));
    request.setPredicate(filter ? Predicate::andPredicate({inLibrary, *filter}) : inLibrary);
    return request;
}

FetchRequest
CVNMediaController::fetchRequestForMediaItemLocalDataWithSortOrder(int32_t order, bool ascending,
                                                                   const std::optional<Predicate>& filter) {
    auto context = managedObjectContext();
    FetchRequest request;
    cvnPerformBlockAndWait(
        context, [&] { request = fetchRequestForMediaItemLocalDataWithSortOrder(order, ascending, filter, context); });
    return request;
}

// Orders 1 to 10 run a sorted fetch; for others the record's own list is returned and ascending
// has no effect. nullopt stands for a missing context or record or a failed fetch, while an empty
// list means there are no songs.
std::optional<QList<CVNMediaController::SongPtr>> CVNMediaController::allMediaItemLocalDataInSortOrder(int32_t order,
                                                                                                       bool ascending) {
    auto context = managedObjectContext();
    if (!context)
        return std::nullopt;
    std::optional<QList<SongPtr>> out;
    if (order >= 1 && order <= 10) {
        cvnPerformBlockAndWait(context, [&] {
            if (auto fetched = context->executeFetchRequest(
                    fetchRequestForMediaItemLocalDataWithSortOrder(order, ascending, std::nullopt, context)))
                out = typed<CVNMediaItemLocalData>(*fetched);
        });
        return out;
    }
    auto record = configData();
    if (!record)
        return std::nullopt;
    cvnPerformBlockAndWait(record, [&] { out = record->mediaItems(); });
    return out;
}

FetchRequest CVNMediaController::fetchRequestForMediaItemLocalDataCacheFilesSortByName(bool byName,
                                                                                       const ContextPtr& context) {
    // Order 1 is title and order 4 is lastAccessedDate; ascending by date puts the songs left
    // unused the longest first.
    return fetchRequestForMediaItemLocalDataWithSortOrder(
        byName ? 1 : 4, true,
        cachedPredicate(QStringLiteral("kMediaItemLocalDataCacheFilesFetchPredicate"),
                        QStringLiteral("cachedAudioDataURL != nil")),
        context);
}

std::optional<QList<CVNMediaController::SongPtr>>
CVNMediaController::mediaItemLocalDataCacheFilesFetchSortByName(bool byName, const ContextPtr& context) {
    if (!context)
        return std::nullopt;
    auto fetched = context->executeFetchRequest(fetchRequestForMediaItemLocalDataCacheFilesSortByName(byName, context));
    if (!fetched)
        return std::nullopt;
    return typed<CVNMediaItemLocalData>(*fetched);
}

// The lock spans both lookup and insertion, so two threads asking for the same name do not parse
// it twice. Entries go by name alone: a name reused with another format returns the first
// predicate until the cache is cleared.
Predicate CVNMediaController::cachedPredicate(const QString& name, const QString& format) {
    std::lock_guard guard(m_predicateLock);
    auto it = m_predicateDictionary.constFind(name);
    if (it != m_predicateDictionary.cend())
        return it.value();
    const Predicate predicate = Predicate::fromFormat(format);
    m_predicateDictionary.insert(name, predicate);
    return predicate;
}

void CVNMediaController::clearPredicateCache() {
    std::lock_guard guard(m_predicateLock);
    m_predicateDictionary.clear();
}

QStringList CVNMediaController::extensionsForKnownMetadataFileTypes() {
    return {QStringLiteral("meta"), QStringLiteral("png"), QStringLiteral("waveformdata"),
            QStringLiteral("waveformwriting")};
}

QStringList CVNMediaController::extensionsForSupportedMediaFileTypes() {
    return CVNFileManager::extensionsForSupportedMediaFileTypes();
}

QStringList CVNMediaController::avFileTypesForSupportedMediaFileTypes() {
    return CVNFileManager::avFileTypesForSupportedMediaFileTypes();
}

// An empty list counts as not set, so passing one to setMediaFileUTIs brings back the defaults
// from CVNFileManager.
QStringList CVNMediaController::mediaFileUTIs() const {
    return m_mediaFileUTIs.isEmpty() ? CVNFileManager::mediaFileUTIs() : m_mediaFileUTIs;
}

void CVNMediaController::setMediaFileUTIs(const QStringList& utis) {
    m_mediaFileUTIs = utis;
}

// The comparison is case-sensitive: "png" matches and "PNG" does not. The media check below
// lowercases its argument first.
bool CVNMediaController::extensionIsForKnownMetadataFileType(const QString& extension) {
    return extensionsForKnownMetadataFileTypes().contains(extension);
}

bool CVNMediaController::extensionIsForSupportedMediaFileType(const QString& extension) {
    return extensionsForSupportedMediaFileTypes().contains(extension.toLower());
}

// The two lists run in parallel: the position of the extension selects the type at the same
// position. An unknown extension, a shorter type list or a blank entry gives an empty string, so
// callers have to test for that.
QString CVNMediaController::avFileTypeForExtension(const QString& extension) {
    const qsizetype index = extensionsForSupportedMediaFileTypes().indexOf(extension.toLower());
    const QStringList types = avFileTypesForSupportedMediaFileTypes();
    if (index < 0 || index >= types.size() || types.at(index).isEmpty())
        return {};
    return types.at(index);
}
