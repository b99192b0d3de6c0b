#pragma once

#include "platform/objectstore/ManagedObjectContext.h"

#include <functional>
#include <optional>

// The perform and save operations every object answers, dispatching on what it is:
// - a record runs the callback on its context's queue, guarded: the callback is skipped when the record has
//   gone, lost its context or was deleted by the time it runs; a record without a context runs nothing;
// - a context runs it on its own queue;
// - any other object: cvnPerformBlock queues it on the main queue, cvnPerformBlockAndWait calls it at once.
// A null object runs nothing.
void cvnPerformBlock(const platform::ObjectPtr& object, std::function<void()> block);
void cvnPerformBlockAndWait(const platform::ObjectPtr& object, const std::function<void()>& block);

// Saves the context of a record, or a context, on its queue (nothing for other objects).
void cvnSaveContextAsync(const platform::ObjectPtr& object);
void cvnSaveContextSync(const platform::ObjectPtr& object);
// The save routine, on the calling thread: termination stays disabled while it runs; nothing happens without
// changes; without a coordinator or a store a log line says so; a failure goes to the shared manager.
void cvnSaveContext(const platform::ManagedObjectContextPtr& context);

// The records of the entity that match the predicate (all without one); null when the fetch fails.
std::optional<QList<platform::ManagedObjectPtr>> fetchObjectsForEntityName(const platform::ManagedObjectContextPtr& context,
                                                                           const QString& entityName,
                                                                           const std::optional<platform::Predicate>& predicate = {});
// The predicate given as a format text and its arguments.
std::optional<QList<platform::ManagedObjectPtr>> fetchObjectsForEntityName(const platform::ManagedObjectContextPtr& context,
                                                                           const QString& entityName, const QString& format,
                                                                           const QVariantList& arguments = {});
