#pragma once

#include "platform/objectstore/ManagedObjectID.h"

#include <QHash>
#include <memory>
#include <vector>

namespace platform {

class ManagedObject;

// The records a context has made, by identifier. Row numbers are given one after another per entity, so the
// records of one entity and store sit in a table by number, found without hashing and next to the records fetched
// with them; a number far beyond that table (or a temporary one) goes to a hash beside it.
class RegisteredRecords {
public:
    struct Entry {
        ManagedObject* raw = nullptr;
        std::weak_ptr<ManagedObject> weak;
    };

    // Null when none is registered.
    const Entry* find(const ManagedObjectID& id) const {
        if (const Run* run = runFor(id); run && inRun(*run, id.primaryKey())) {
            const Entry& e = run->byNumber[size_t(id.primaryKey() - 1)];
            return e.raw ? &e : nullptr;
        }
        const auto found = m_others.constFind(id);
        return found == m_others.cend() || !found->raw ? nullptr : &*found;
    }
    // The entry for `id`, made empty when there is none; valid until the next call that makes one.
    Entry& slot(const ManagedObjectID& id) {
        if (const Run* run = runFor(id); run && inRun(*run, id.primaryKey())) {
            return const_cast<Run*>(run)->byNumber[size_t(id.primaryKey() - 1)];
        }
        return grow(id);
    }
    void insert(const ManagedObjectID& id, Entry entry) { slot(id) = std::move(entry); }
    // Only while `raw` is the one registered (a record made again for the identifier stays).
    void erase(const ManagedObjectID& id, const ManagedObject* raw);
    void clear() {
        m_runs.clear();
        m_others.clear();
    }

    template <class F> void forEach(F&& each) const {
        for (const Run& run : m_runs)
            for (const Entry& e : run.byNumber)
                if (e.raw)
                    each(e);
        for (const Entry& e : m_others)
            if (e.raw)
                each(e);
    }

private:
    struct Run {
        quintptr origin; // the entity and store
        std::vector<Entry> byNumber; // by row number - 1
    };
    const Run* runFor(const ManagedObjectID& id) const {
        for (const Run& run : m_runs)
            if (run.origin == id.originKey())
                return &run;
        return nullptr;
    }
    static bool inRun(const Run& run, qint64 pk) { return pk >= 1 && pk <= qint64(run.byNumber.size()); }
    Entry& grow(const ManagedObjectID& id);

    std::vector<Run> m_runs; // a few: one per entity and store
    // Never an identifier its run covers.
    QHash<ManagedObjectID, Entry> m_others;
};

} // namespace platform
