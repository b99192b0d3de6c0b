/*
 * Open holds are counted per reason in one mutex-guarded table, and termination counts as disabled
 * while the table has an entry.
 */
#include "utilities/CVNProcessTermination.h"

#include <QHash>
#include <mutex>

namespace CVNProcessTermination {

namespace {
struct State {
    std::mutex mutex;
    QHash<QString, int> open;
    quint64 calls = 0;
};
State& state() {
    static State s;
    return s;
}
} // namespace

void disableTerminationWithReason(const QString& reason) {
    std::lock_guard lock(state().mutex);
    ++state().open[reason];
    ++state().calls;
}

void enableTerminationWithReason(const QString& reason) {
    std::lock_guard lock(state().mutex);
    auto it = state().open.find(reason);
    // An enable without a matching disable is ignored, so counts never go negative.
    if (it == state().open.end())
        return;
    // Erasing at zero matters, because isTerminationDisabled tests only whether the table is
    // empty.
    if (--it.value() <= 0)
        state().open.erase(it);
}

bool isTerminationDisabled() {
    std::lock_guard lock(state().mutex);
    return !state().open.isEmpty();
}

int disabledCount(const QString& reason) {
    std::lock_guard lock(state().mutex);
    return state().open.value(reason);
}

quint64 disableCallCount() {
    std::lock_guard lock(state().mutex);
    return state().calls;
}

} // namespace CVNProcessTermination
