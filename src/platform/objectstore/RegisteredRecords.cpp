#include "platform/objectstore/RegisteredRecords.h"

#include <algorithm>

namespace platform {

namespace {
// A run starts at a number this small and grows while a new number is at most about twice the run: the numbers of
// one entity are given in turn, so a sparser one is rare (a record found by its number before its neighbours).
constexpr qint64 kRunStart = 4096;
} // namespace

RegisteredRecords::Entry& RegisteredRecords::grow(const ManagedObjectID& id) {
    const qint64 pk = id.primaryKey();
    auto run = std::find_if(m_runs.begin(), m_runs.end(), [&](const Run& r) { return r.origin == id.originKey(); });
    const qint64 size = run == m_runs.end() ? 0 : qint64(run->byNumber.size());
    if (pk < 1 || !id.isValid() || pk > 2 * size + kRunStart)
        return m_others[id];
    if (run == m_runs.end()) {
        m_runs.push_back(Run{id.originKey(), {}});
        run = m_runs.end() - 1;
    }
    const qint64 grown = std::max({pk, size + size / 2, qint64(256)});
    run->byNumber.resize(size_t(grown));
    // What the hash held for numbers the run now covers moves into it.
    for (auto it = m_others.begin(); it != m_others.end();) {
        const qint64 at = it.key().primaryKey();
        if (it.key().originKey() == run->origin && at > size && at <= grown) {
            run->byNumber[size_t(at - 1)] = std::move(*it);
            it = m_others.erase(it);
        } else {
            ++it;
        }
    }
    return run->byNumber[size_t(pk - 1)];
}

void RegisteredRecords::erase(const ManagedObjectID& id, const ManagedObject* raw) {
    if (const Run* run = runFor(id); run && inRun(*run, id.primaryKey())) {
        Entry& e = const_cast<Run*>(run)->byNumber[size_t(id.primaryKey() - 1)];
        if (e.raw == raw)
            e = Entry{};
        return;
    }
    const auto found = m_others.find(id);
    if (found != m_others.end() && found->raw == raw)
        m_others.erase(found);
}

} // namespace platform
