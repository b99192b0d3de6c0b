#pragma once

#include "platform/objectstore/SortDescriptor.h"

#include <QHash>
#include <QList>
#include <QStringList>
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

    // An order worked out away from the records: the values it needs are read here, a slice of the songs per turn
    // (readSome), its ranks and order are made on another thread (run), and keep() takes them here while the list
    // and its songs are unchanged.
    struct Work {
        std::weak_ptr<CVNMediaPlaylist> node;
        int orderKey = 0;
        quint64 relationsStamp = 0;
        quint64 attributeStamp = 0;
        std::vector<QString> rankKeys; // per sort
        std::vector<platform::SortDescriptor::Comparison> comparisons;
        std::vector<bool> directions;
        std::vector<std::vector<int>> ranks;       // per sort: those kept copied in, the others made by run()
        std::vector<bool> known;                   // per sort: its ranks were kept
        std::vector<std::vector<QVariant>> values; // per sort whose ranks are to be made
        std::vector<QString> keyPaths;             // per sort: what its values are read by
        SongList songs;                            // held only while their values are read
        qsizetype songsRead = 0;
        bool moved = false; // a record filled as its values were read moved the stamp
        Order order;
        // Reads the values of the next songs, about `values` of them in all (records' queue); true once every song's
        // are read, and the songs are let go.
        bool readSome(qsizetype values);
        void run(); // any thread
    };
    // The work for an order not kept yet, its values not read yet; none when it is kept or needs no sort.
    std::shared_ptr<Work> workFor(const std::shared_ptr<CVNMediaPlaylist>& node, int sortOrder, bool ascending,
                                  const std::function<SongList()>& songsOf,
                                  const QList<platform::SortDescriptor>& sorts);
    // False when the list or one of its songs changed since the work was read: nothing is kept.
    bool keep(const Work& work);

private:
    struct Entry {
        std::weak_ptr<CVNMediaPlaylist> node;
        quint64 relationsStamp = 0;
        quint64 attributeStamp = 0;
        std::vector<std::weak_ptr<CVNMediaItemLocalData>> songs;
        QHash<int, Order> orders;               // by sort order, direction in the sign
        QHash<QString, std::vector<int>> ranks; // by key and comparison
    };
    // The entry of `node`, current (made anew from `songsOf` when it was not), first in line; its songs in *songs.
    // `fill` reads a new entry's records together first, when their values are about to be sorted by.
    // With `sortKeys` that a long list's songs answer unfilled, they are left unfilled.
    Entry& currentEntry(const std::shared_ptr<CVNMediaPlaylist>& node, const std::function<SongList()>& songsOf,
                        SongList* songs, bool fill, const QStringList& sortKeys = {});
    static QString rankKey(const platform::SortDescriptor& sort);
    Order orderOf(Entry& entry, const SongList& songs, int sortOrder, bool ascending,
                  const QList<platform::SortDescriptor>& sorts);
    static constexpr size_t kLists = 4;
    static quint64 attributeStampOf(const SongList& songs);
    static void fillFaults(const SongList& songs);
    // Whether a sort by `keys` reads the songs' stored values instead of filling them (many unfilled songs).
    static bool readsStoredValues(const SongList& songs, const QStringList& keys);
    // The songs' values of each key (by key, then in the songs' order), as filled songs read them.
    static std::vector<std::vector<QVariant>> sortValues(const SongList& songs, const QStringList& keys);
    std::list<Entry> m_entries; // the most recently used first
    int m_ordersWorkedOut = 0;
};
