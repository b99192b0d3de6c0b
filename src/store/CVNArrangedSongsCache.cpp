/*
 * Turns a song list into a sorted one by storing index vectors instead of songs, and reuses them
 * while two stamps still match: the node's relations stamp and the songs' attribute stamp. In the
 * direct path, arranged gets a valid entry from currentEntry, lets orderOf rank the values and
 * sort the ranks, then maps the indexes back to songs. The split path takes a snapshot with
 * workFor, calls readSome until it returns true, then run, then keep, which stores the result only
 * if both stamps still match. Both paths share m_entries, whose front is the entry currentEntry
 * returned last.
 */
#include "store/CVNArrangedSongsCache.h"

#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <algorithm>

// Gives positions in `songs`, not songs, and adds missing ranks to the entry so that later orders
// can reuse them. Without sorts, only sort order 0 is reversed when descending: three songs give
// 2, 1, 0. Any other sort order keeps the list as it is.
CVNArrangedSongsCache::Order CVNArrangedSongsCache::orderOf(Entry& entry, const SongList& songs, int sortOrder,
                                                            bool ascending,
                                                            const QList<platform::SortDescriptor>& sorts) {
    const qsizetype n = songs.size();
    if (sorts.isEmpty()) {
        Order order(static_cast<size_t>(n));
        for (qsizetype i = 0; i < n; ++i)
            order[size_t(i)] = sortOrder == 0 && !ascending ? n - 1 - i : i;
        return order;
    }
    std::vector<const std::vector<int>*> ranked;
    std::vector<bool> directions;
    QStringList unranked;
    // Keys are collected once even when two sorts use the same key with different comparisons, so
    // one column of values serves both. A sort whose ranks are already in the entry reads nothing.
    for (const platform::SortDescriptor& sort : sorts)
        if (!entry.ranks.contains(rankKey(sort)) && !unranked.contains(sort.key()))
            unranked.append(sort.key());
    const auto values = sortValues(songs, unranked);
    for (const platform::SortDescriptor& sort : sorts) {
        const QString key = rankKey(sort);
        auto it = entry.ranks.find(key);
        if (it == entry.ranks.end())
            it = entry.ranks.insert(
                key, platform::SortDescriptor::ranks(values[size_t(unranked.indexOf(sort.key()))], sort.comparison()));
        ranked.push_back(&*it);
        directions.push_back(sort.ascending());
    }
    // Direction is applied here and is not part of the ranks, which is why ascending and
    // descending orders can share them.
    return platform::SortDescriptor::stableOrderOfRanks(ranked, directions);
}

bool CVNArrangedSongsCache::readsStoredValues(const SongList& songs, const QStringList& keys) {
    // A long list's first sort reads the few columns it sorts by, not every song whole: its songs fill later, as
    // they are shown or used, and a filled song reads the same values as those worked out from its row. A few
    // songs, or a key only a filled song answers, are filled together first.
    constexpr qsizetype kFewFaults = 200;
    if (keys.isEmpty())
        return false;
    // One key without a stored counterpart rules out the stored path for the whole sort, because
    // all keys are read the same way.
    for (const QString& key : keys)
        if (CVNMediaItemLocalData::storedKeyForSortKey(key).isNull())
            return false;
    // Only unfilled songs that have a context count, and counting stops at the 200th. A list of
    // 1000 songs with 150 unfilled ones therefore gives false and is filled together.
    qsizetype faults = 0;
    for (const SongPtr& song : songs)
        if (song && song->isFault() && song->managedObjectContext() && ++faults >= kFewFaults)
            return true;
    return false;
}

// The result has one column per key, in the order of `keys`, and one value per song. A null song
// gets an invalid QVariant so that positions still match the list.
std::vector<std::vector<QVariant>> CVNArrangedSongsCache::sortValues(const SongList& songs, const QStringList& keys) {
    std::vector<std::vector<QVariant>> out(size_t(keys.size()));
    if (keys.isEmpty())
        return out;
    if (!readsStoredValues(songs, keys)) {
        fillFaults(songs);
        for (qsizetype k = 0; k < keys.size(); ++k) {
            auto& column = out[size_t(k)];
            column.reserve(size_t(songs.size()));
            for (const SongPtr& song : songs)
                column.push_back(song ? song->valueForKeyPath(keys[k]) : QVariant());
        }
        return out;
    }
    QStringList storedKeys;
    for (const QString& key : keys)
        storedKeys.append(CVNMediaItemLocalData::storedKeyForSortKey(key));
    // The first context found on an unfilled song answers for the whole list. There is one, since
    // readsStoredValues has just counted at least 200 unfilled songs with a context.
    platform::ManagedObjectContextPtr context;
    for (qsizetype i = 0; !context && i < songs.size(); ++i)
        if (songs[i] && songs[i]->isFault())
            context = songs[i]->managedObjectContext();
    // The whole list is passed, filled and null songs included, so that stored[k][i] belongs to
    // songs[i].
    const auto stored =
        context->storedValuesForKeys(QList<platform::ManagedObjectPtr>(songs.begin(), songs.end()), storedKeys);
    for (qsizetype k = 0; k < keys.size(); ++k) {
        auto& column = out[size_t(k)];
        column.reserve(size_t(songs.size()));
        for (qsizetype i = 0; i < songs.size(); ++i) {
            const SongPtr& song = songs[i];
            if (!song)
                column.emplace_back();
            else if (song->isFault())
                column.push_back(CVNMediaItemLocalData::sortValueFromStored(keys[k], stored[size_t(k)][size_t(i)]));
            else
                column.push_back(song->valueForKeyPath(keys[k]));
        }
    }
    return out;
}

// The first unfilled song decides: its context is given the complete list, and if it has no
// context nothing is filled here. A list without unfilled songs costs only the scan.
void CVNArrangedSongsCache::fillFaults(const SongList& songs) {
    // Every song's values are about to be read: their records are filled together, not one statement each.
    for (const SongPtr& song : songs)
        if (song && song->isFault()) {
            if (const auto context = song->managedObjectContext())
                context->fillFaults(QList<platform::ManagedObjectPtr>(songs.begin(), songs.end()));
            return;
        }
}

// The stamp belongs to the entity, so the first song speaks for the list. An empty list or a null
// first song gives 0.
quint64 CVNArrangedSongsCache::attributeStampOf(const SongList& songs) {
    return songs.isEmpty() || !songs.first() ? 0 : songs.first()->entity().attributeStamp();
}

// Needs a non-null node. The returned reference stays valid while the entry is in the list, since
// std::list does not move its elements; *songs holds strong references in the entry's order.
CVNArrangedSongsCache::Entry& CVNArrangedSongsCache::currentEntry(const std::shared_ptr<CVNMediaPlaylist>& node,
                                                                  const std::function<SongList()>& songsOf,
                                                                  SongList* songs, bool fill,
                                                                  const QStringList& sortKeys) {
    // Nodes are compared through lock(), so an entry whose node is gone matches no live node and
    // simply ages out at the back.
    auto it = m_entries.begin();
    while (it != m_entries.end() && it->node.lock() != node)
        ++it;
    songs->clear();
    bool current = it != m_entries.end() && it->relationsStamp == node->relationsStamp();
    // Every weak reference must still lock, because the stored indexes count positions in the full
    // list. The attribute stamp is compared last, as it is read from the first locked song.
    if (current) {
        songs->reserve(qsizetype(it->songs.size()));
        for (const auto& weak : it->songs) {
            SongPtr song = weak.lock();
            if (!song) {
                current = false;
                break;
            }
            songs->append(std::move(song));
        }
        current = current && it->attributeStamp == attributeStampOf(*songs);
    }
    // A stale entry goes as a whole, ranks included, since both ranks and orders depend on the
    // same songs and values.
    if (it != m_entries.end() && !current) {
        m_entries.erase(it);
        it = m_entries.end();
    }
    if (it == m_entries.end()) {
        // Stamps first: a change while the list is read leaves the entry stale rather than wrongly current.
        const quint64 relations = node->relationsStamp();
        *songs = songsOf();
        // Before the stamp: filling works out derived values.
        if (fill && !readsStoredValues(*songs, sortKeys))
            fillFaults(*songs);
        Entry entry;
        entry.node = node;
        entry.relationsStamp = relations;
        entry.attributeStamp = attributeStampOf(*songs);
        entry.songs.reserve(size_t(songs->size()));
        for (const SongPtr& song : std::as_const(*songs))
            entry.songs.push_back(song);
        m_entries.push_front(std::move(entry));
        // The new entry is at the front, so a fifth list pushes out the one used longest ago.
        while (m_entries.size() > kLists)
            m_entries.pop_back();
        it = m_entries.begin();
    } else if (it != m_entries.begin()) {
        m_entries.splice(m_entries.begin(), m_entries, it);
        it = m_entries.begin();
    }
    return *it;
}

// Direction is left out on purpose: key "title" with comparison value 2 gives "title/2" whether
// ascending or descending.
QString CVNArrangedSongsCache::rankKey(const platform::SortDescriptor& sort) {
    return sort.key() + QLatin1Char('/') + QString::number(int(sort.comparison()));
}

CVNArrangedSongsCache::SongList CVNArrangedSongsCache::arranged(const std::shared_ptr<CVNMediaPlaylist>& node,
                                                                int sortOrder, bool ascending,
                                                                const std::function<SongList()>& songsOf,
                                                                const QList<platform::SortDescriptor>& sorts) {
    // The added one lets sort order 0 carry a sign: 0 becomes 1 or -1, and 3 becomes 4 or -4.
    // workFor must build its key the same way, or orders stored by keep would not be found here.
    const int key = ascending ? sortOrder + 1 : -(sortOrder + 1);
    SongList songs;
    QStringList sortKeys;
    for (const platform::SortDescriptor& sort : sorts)
        sortKeys.append(sort.key());
    Entry* entry = &currentEntry(node, songsOf, &songs, !sorts.isEmpty(), sortKeys);
    auto order = entry->orders.constFind(key);
    if (order == entry->orders.constEnd()) {
        const quint64 before = attributeStampOf(songs);
        Order worked = orderOf(*entry, songs, sortOrder, ascending, sorts);
        ++m_ordersWorkedOut;
        // currentEntry left this entry at the front, so pop_front removes exactly this one.
        // `entry` and `order` must not be used after that; the result comes from `worked` and
        // `songs`.
        if (attributeStampOf(songs) != before) {
            // Values changed while they were read (a record filled and worked out its derived values): this
            // order is right for now but is not kept, nor are the others.
            m_entries.pop_front();
            SongList out;
            out.reserve(songs.size());
            for (qsizetype i : worked)
                out.append(songs[i]);
            return out;
        }
        order = entry->orders.insert(key, std::move(worked));
    }
    SongList out;
    out.reserve(qsizetype(order->size()));
    for (qsizetype i : *order)
        if (i >= 0 && i < songs.size())
            out.append(songs[i]);
    return out;
}

std::shared_ptr<CVNArrangedSongsCache::Work>
CVNArrangedSongsCache::workFor(const std::shared_ptr<CVNMediaPlaylist>& node, int sortOrder, bool ascending,
                               const std::function<SongList()>& songsOf, const QList<platform::SortDescriptor>& sorts) {
    if (sorts.isEmpty())
        return nullptr; // the list's own order, or its reverse: nothing to work out
    const int key = ascending ? sortOrder + 1 : -(sortOrder + 1);
    SongList songs;
    // Without sort keys a new entry is filled before its stamp is taken, so that reading values
    // later in readSome is less likely to move the stamp.
    Entry& entry = currentEntry(node, songsOf, &songs, true);
    if (entry.orders.contains(key))
        return nullptr;
    auto work = std::make_shared<Work>();
    work->node = node;
    work->orderKey = key;
    work->relationsStamp = entry.relationsStamp;
    work->attributeStamp = entry.attributeStamp;
    // The vectors run in parallel, one element per sort. Ranks already kept are copied, so run()
    // never touches the entry from another thread.
    for (const platform::SortDescriptor& sort : sorts) {
        const QString name = rankKey(sort);
        work->rankKeys.push_back(name);
        work->comparisons.push_back(sort.comparison());
        work->directions.push_back(sort.ascending());
        const auto kept = entry.ranks.constFind(name);
        work->known.push_back(kept != entry.ranks.constEnd());
        work->ranks.push_back(kept != entry.ranks.constEnd() ? *kept : std::vector<int>{});
        work->keyPaths.push_back(sort.key());
        std::vector<QVariant> values;
        if (kept == entry.ranks.constEnd())
            values.reserve(size_t(songs.size()));
        work->values.push_back(std::move(values));
    }
    work->songs = std::move(songs);
    return work;
}

// `most` counts values, not songs: 300 with two unread sorts gives 150 songs per call, so 1000
// songs take seven calls. At least one song is taken each time, so repeated calls always finish.
bool CVNArrangedSongsCache::Work::readSome(qsizetype most) {
    const auto unread = qsizetype(std::count(known.begin(), known.end(), false));
    const qsizetype end =
        std::min(songs.size(), songsRead + std::max<qsizetype>(1, most / std::max<qsizetype>(1, unread)));
    for (; songsRead < end; ++songsRead) {
        const SongPtr& song = songs[songsRead];
        for (size_t k = 0; k < known.size(); ++k)
            if (!known[k])
                values[k].push_back(song ? song->valueForKeyPath(keyPaths[k]) : QVariant());
    }
    if (songsRead < songs.size())
        return false;
    // Must come before the songs are released, because the stamp is read through the first of
    // them.
    moved = attributeStampOf(songs) != attributeStamp;
    songs = {};
    return true;
}

// Uses only the work's own data. Call it after readSome has returned true; `ranks` keeps its size
// here, so the pointers collected in `ranked` stay valid.
void CVNArrangedSongsCache::Work::run() {
    std::vector<const std::vector<int>*> ranked;
    for (size_t k = 0; k < rankKeys.size(); ++k) {
        if (!known[k])
            ranks[k] = platform::SortDescriptor::ranks(values[k], comparisons[k]);
        values[k] = {};
        ranked.push_back(&ranks[k]);
    }
    order = platform::SortDescriptor::stableOrderOfRanks(ranked, directions);
}

// Call it where the entries are used, after run(). It checks the entry against the work and the
// node against the work, so a list rebuilt or changed in the meantime rejects the result.
bool CVNArrangedSongsCache::keep(const Work& work) {
    const auto node = work.node.lock();
    auto it = m_entries.begin();
    while (it != m_entries.end() && it->node.lock() != node)
        ++it;
    if (!node || it == m_entries.end() || it->relationsStamp != work.relationsStamp ||
        node->relationsStamp() != work.relationsStamp || it->attributeStamp != work.attributeStamp)
        return false;
    // No song's values changed since the work read them (one stamp covers every song).
    const SongPtr first = it->songs.empty() ? nullptr : it->songs.front().lock();
    if (!it->songs.empty() && (!first || first->entity().attributeStamp() != work.attributeStamp))
        return false;
    // Only ranks made by this work are added; the known ones were copied from an entry with the
    // same stamps.
    for (size_t k = 0; k < work.rankKeys.size(); ++k)
        if (!work.known[k])
            it->ranks.insert(work.rankKeys[k], work.ranks[k]);
    it->orders.insert(work.orderKey, work.order);
    ++m_ordersWorkedOut;
    return true;
}
