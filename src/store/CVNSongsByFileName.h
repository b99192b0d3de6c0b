#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/Predicate.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <memory>
#include <mutex>

// The saved songs of one context by the last component of their cached and asset URLs, so that finding the song
// of a file reads the few songs of that name instead of every song's row (the look-up's "ends with" cannot use an
// index, and a file's import looks up its song). Made by one fetch on first use and kept from that context's
// saves; a save of songs by another context of the store makes it again. Entries only ever join (a record that
// changed or went stays under its old name until it is made again), so every candidate is tested against the
// look-up's own predicate.
class CVNSongsByFileName {
public:
    using ContextPtr = platform::ManagedObjectContextPtr;
    CVNSongsByFileName();
    ~CVNSongsByFileName();

    // What a fetch of songs with the predicate answers (saved songs in primary-key order, then the unsaved ones),
    // for a predicate that only a song whose stored cached or asset URL ends in "/" + name can match. Call on
    // the context's queue.
    QList<platform::ManagedObjectPtr> songsMatching(const ContextPtr& context, const QString& name,
                                                    const platform::Predicate& predicate);

    // The last component of a URL's text: what an "ends with" of "/" + it matches.
    static QString fileNameOf(const QString& url);

private:
    struct State;
    std::shared_ptr<State> m_state;
    platform::NotificationCenter::TokenPtr m_saves;
};
