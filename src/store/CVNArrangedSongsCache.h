#pragma once

#include "platform/objectstore/SortDescriptor.h"

#include <QHash>
#include <QList>
#include <functional>
#include <list>
#include <memory>
#include <vector>

class CVNMediaItemLocalData;
class CVNMediaPlaylist;

// The orders of the last few song lists shown, per sort order and direction, kept while the list holds the same
// songs and no song's values changed: showing a list again, or sorting it again by a column already used, reads
// no record. Songs are held weakly, so the cache keeps no deleted or dropped record alive; a song gone since makes
// the list's orders be worked out again. Used on the records' queue only.
class CVNArrangedSongsCache {
public:
    using SongPtr = std::shared_ptr<CVNMediaItemLocalData>;
    using SongList = QList<SongPtr>;
    using Order = std::vector<qsizetype>;

    // The songs of `node` in `sortOrder`, by `sorts` (none: the list's own order, reversed when descending): from
    // the cache when it is current, otherwise `songsOf` gives the list. Each key's values are read and ranked once
    // per list, whichever orders use them.
    SongList arranged(const std::shared_ptr<CVNMediaPlaylist>& node, int sortOrder, bool ascending,
                      const std::function<SongList()>& songsOf, const QList<platform::SortDescriptor>& sorts);
    // How many orders were worked out (not taken from the cache) so far.
    int ordersWorkedOut() const { return m_ordersWorkedOut; }

private:
    struct Entry {
        std::weak_ptr<CVNMediaPlaylist> node;
        quint64 relationsStamp = 0;
        quint64 attributeStamp = 0;
        std::vector<std::weak_ptr<CVNMediaItemLocalData>> songs;
        QHash<int, Order> orders;               // by sort order, direction in the sign
        QHash<QString, std::vector<int>> ranks; // by key and comparison
    };
    Order orderOf(Entry& entry, const SongList& songs, int sortOrder, bool ascending,
                  const QList<platform::SortDescriptor>& sorts);
    static constexpr size_t kLists = 4;
    static quint64 attributeStampOf(const SongList& songs);
    static void fillFaults(const SongList& songs);
    std::list<Entry> m_entries; // the most recently used first
    int m_ordersWorkedOut = 0;
};
