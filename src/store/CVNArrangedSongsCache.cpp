#include "store/CVNArrangedSongsCache.h"

#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/objectstore/ManagedObjectContext.h"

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
    for (const platform::SortDescriptor& sort : sorts) {
        const QString key = sort.key() + QLatin1Char('/') + QString::number(int(sort.comparison()));
        auto it = entry.ranks.find(key);
        if (it == entry.ranks.end()) {
            std::vector<QVariant> values;
            values.reserve(size_t(n));
            for (const SongPtr& song : songs)
                values.push_back(song->valueForKeyPath(sort.key()));
            it = entry.ranks.insert(key, platform::SortDescriptor::ranks(values, sort.comparison()));
        }
        ranked.push_back(&*it);
        directions.push_back(sort.ascending());
    }
    return platform::SortDescriptor::stableOrderOfRanks(ranked, directions);
}

void CVNArrangedSongsCache::fillFaults(const SongList& songs) {
    // Every song's values are about to be read: their records are filled together, not one statement each.
    for (const SongPtr& song : songs)
        if (song && song->isFault()) {
            if (const auto context = song->managedObjectContext())
                context->fillFaults(QList<platform::ManagedObjectPtr>(songs.begin(), songs.end()));
            return;
        }
}

quint64 CVNArrangedSongsCache::attributeStampOf(const SongList& songs) {
    return songs.isEmpty() || !songs.first() ? 0 : songs.first()->entity().attributeStamp();
}

CVNArrangedSongsCache::SongList CVNArrangedSongsCache::arranged(const std::shared_ptr<CVNMediaPlaylist>& node,
                                                                int sortOrder, bool ascending,
                                                                const std::function<SongList()>& songsOf,
                                                                const QList<platform::SortDescriptor>& sorts) {
    const int key = ascending ? sortOrder + 1 : -(sortOrder + 1);
    auto it = m_entries.begin();
    while (it != m_entries.end() && it->node.lock() != node)
        ++it;
    SongList songs;
    bool current = it != m_entries.end() && it->relationsStamp == node->relationsStamp();
    if (current) {
        songs.reserve(qsizetype(it->songs.size()));
        for (const auto& weak : it->songs) {
            SongPtr song = weak.lock();
            if (!song) {
                current = false;
                break;
            }
            songs.append(std::move(song));
        }
        current = current && it->attributeStamp == attributeStampOf(songs);
    }
    if (it != m_entries.end() && !current) {
        m_entries.erase(it);
        it = m_entries.end();
    }
    if (it == m_entries.end()) {
        // Stamps first: a change while the list is read leaves the entry stale rather than wrongly current.
        const quint64 relations = node->relationsStamp();
        songs = songsOf();
        // Before the stamp: filling works out derived values.
        if (!sorts.isEmpty())
            fillFaults(songs);
        Entry entry;
        entry.node = node;
        entry.relationsStamp = relations;
        entry.attributeStamp = attributeStampOf(songs);
        entry.songs.reserve(size_t(songs.size()));
        for (const SongPtr& song : std::as_const(songs))
            entry.songs.push_back(song);
        m_entries.push_front(std::move(entry));
        while (m_entries.size() > kLists)
            m_entries.pop_back();
        it = m_entries.begin();
    } else if (it != m_entries.begin()) {
        m_entries.splice(m_entries.begin(), m_entries, it);
        it = m_entries.begin();
    }
    auto order = it->orders.constFind(key);
    if (order == it->orders.constEnd()) {
        const quint64 before = attributeStampOf(songs);
        Order worked = orderOf(*it, songs, sortOrder, ascending, sorts);
        ++m_ordersWorkedOut;
        if (attributeStampOf(songs) != before) {
            // Values changed while they were read (a record filled and worked out its derived values): this
            // order is right for now but is not kept, nor are the others.
            m_entries.erase(it);
            SongList out;
            out.reserve(songs.size());
            for (qsizetype i : worked)
                out.append(songs[i]);
            return out;
        }
        order = it->orders.insert(key, std::move(worked));
    }
    SongList out;
    out.reserve(qsizetype(order->size()));
    for (qsizetype i : *order)
        if (i >= 0 && i < songs.size())
            out.append(songs[i]);
    return out;
}
