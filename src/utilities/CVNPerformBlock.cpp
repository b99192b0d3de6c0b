/*
 * Work is routed to the queue that owns an object by testing its dynamic type, record first, then
 * context, then anything else. The save helpers resolve a record or context to its context and run
 * cvnSaveContext on that context's queue, where the save is bracketed by a termination hold. The
 * fetch helpers build a request and run it directly on the calling thread, so they do no queue hop
 * of their own.
 */
#include "utilities/CVNPerformBlock.h"

#include "utilities/CVNCoreDataManager.h"
#include "utilities/CVNProcessTermination.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"

using platform::ManagedObject;
using platform::ManagedObjectContext;

namespace {

// The disable and enable calls must pass the same text, because open holds are counted per reason.
const QString kSavingReason = QStringLiteral("Saving Core Data Context");

// Runs the callback only while the record is still alive, in a context and not deleted.
std::function<void()> guarded(const std::shared_ptr<ManagedObject>& record, std::function<void()> block) {
    // The weak pointer keeps a queued block from prolonging the record's life. Once locked, r
    // holds the record until the block has finished.
    return [weak = std::weak_ptr<ManagedObject>(record), block = std::move(block)] {
        auto r = weak.lock();
        if (!r || !r->managedObjectContext() || r->isDeleted())
            return;
        block();
    };
}

// A null or unrelated object gives a null context, which the save helpers take as nothing to do.
platform::ManagedObjectContextPtr contextOf(const platform::ObjectPtr& object) {
    if (auto record = std::dynamic_pointer_cast<ManagedObject>(object))
        return record->managedObjectContext();
    return std::dynamic_pointer_cast<ManagedObjectContext>(object);
}

} // namespace

void cvnPerformBlock(const platform::ObjectPtr& object, std::function<void()> block) {
    if (!object || !block)
        return;
    if (auto record = std::dynamic_pointer_cast<ManagedObject>(object)) {
        // A record without a context drops the block; the return below keeps it from falling
        // through to the main queue.
        if (auto context = record->managedObjectContext())
            context->performBlock(guarded(record, std::move(block)));
        return;
    }
    if (auto context = std::dynamic_pointer_cast<ManagedObjectContext>(object)) {
        context->performBlock(std::move(block));
        return;
    }
    platform::DispatchQueue::main()->async(std::move(block));
}

void cvnPerformBlockAndWait(const platform::ObjectPtr& object, const std::function<void()>& block) {
    if (!object || !block)
        return;
    if (auto record = std::dynamic_pointer_cast<ManagedObject>(object)) {
        // This early test avoids entering the queue for a record already deleted. The guard tests
        // again on the queue, since the state may change before the block runs.
        if (record->isDeleted())
            return;
        if (auto context = record->managedObjectContext())
            context->performBlockAndWait(guarded(record, block));
        return;
    }
    if (auto context = std::dynamic_pointer_cast<ManagedObjectContext>(object)) {
        context->performBlockAndWait(block);
        return;
    }
    block();
}

void cvnSaveContext(const platform::ManagedObjectContextPtr& context) {
    if (!context)
        return;
    // The hold is taken before the first check and released after the last branch. A return added
    // in between would leave termination disabled, so each outcome has to reach the end of the
    // function.
    CVNProcessTermination::disableTerminationWithReason(kSavingReason);
    if (context->hasChanges()) {
        const auto coordinator = context->persistentStoreCoordinator();
        if (!coordinator) {
            CVNLogWarning(QStringLiteral("The persistent store coordinator is nil."));
        } else if (coordinator->persistentStores().empty()) {
            CVNLogWarning(QStringLiteral("The persistent store coordinator does not have any stores."));
        } else {
            platform::StoreError error;
            // The error is filled by save and passed on with the context; when there is no shared
            // manager it is dropped.
            if (!context->save(&error)) {
                if (auto manager = CVNCoreDataManager::sharedCoreDataManager())
                    manager->managedObjectContext(context, error);
            }
        }
    }
    CVNProcessTermination::enableTerminationWithReason(kSavingReason);
}

void cvnSaveContextAsync(const platform::ObjectPtr& object) {
    // Capturing the shared pointer by value keeps the context alive until the queued save has run,
    // even if the caller lets go of it.
    if (auto context = contextOf(object))
        context->performBlock([context] { cvnSaveContext(context); });
}

void cvnSaveContextSync(const platform::ObjectPtr& object) {
    if (auto context = contextOf(object))
        context->performBlockAndWait([context] { cvnSaveContext(context); });
}

std::optional<QList<platform::ManagedObjectPtr>> fetchObjectsForEntityName(const platform::ManagedObjectContextPtr& context,
                                                                           const QString& entityName,
                                                                           const std::optional<platform::Predicate>& predicate) {
    if (!context)
        return std::nullopt;
    platform::FetchRequest request(entityName);
    // An absent predicate is passed on as it is and leaves the request unfiltered.
    request.setPredicate(predicate);
    return context->executeFetchRequest(request);
}

std::optional<QList<platform::ManagedObjectPtr>> fetchObjectsForEntityName(const platform::ManagedObjectContextPtr& context,
                                                                           const QString& entityName, const QString& format,
                                                                           const QVariantList& arguments) {
    return fetchObjectsForEntityName(context, entityName, platform::Predicate::fromFormat(format, arguments));
}
