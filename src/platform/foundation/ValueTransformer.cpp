/*
 * Keeps one process-wide table of transformers by name, guarded by a single mutex so that
 * registering and looking up may happen on different threads.
 */
#include "platform/foundation/ValueTransformer.h"

#include <QHash>
#include <mutex>

namespace platform {
namespace {
std::mutex g_mutex;
QHash<QString, ValueTransformerPtr>& registry() {
    static QHash<QString, ValueTransformerPtr> r;
    return r;
}
} // namespace

void ValueTransformer::setValueTransformer(std::shared_ptr<ValueTransformer> transformer, const QString& name) {
    std::lock_guard lock(g_mutex);
    // A null transformer unregisters the name; a second one under a name replaces the first.
    if (transformer)
        registry().insert(name, std::move(transformer));
    else
        registry().remove(name);
}

std::shared_ptr<ValueTransformer> ValueTransformer::valueTransformerForName(const QString& name) {
    std::lock_guard lock(g_mutex);
    // An unknown name gives a null pointer.
    return registry().value(name);
}

} // namespace platform
