#pragma once

#include "platform/foundation/Object.h"

#include <QStringList>

// Observation registration rules of every object, and their record forms: an observer of a record, or of a
// key path that passes through a record, is registered inside the record's own context, so that faults are
// filled first and deleted records never send an initial report. Each function dispatches on whether the
// object is a record.

// The first record met along a dotted key path of a plain object (the record itself for a record); null for a
// plain object and a key path without a dot.
platform::ObjectPtr cvnKeyPathNSMangedObject(const platform::Object& object, const QString& keyPath);

void cvnAddObserver(platform::Object& object, const platform::ObjectPtr& observer, const QString& keyPath,
                    uint64_t options, void* context);
// With the record found on the key path (or null); a record ignores it and registers inside its own context.
void cvnAddObserver(platform::Object& object, const platform::ObjectPtr& observer, const QString& keyPath,
                    uint64_t options, void* context, const platform::ObjectPtr& keyPathManagedObject);
void cvnAddObserver(platform::Object& object, const platform::ObjectPtr& observer, const QStringList& keyPaths,
                    uint64_t options, void* context);

// A record's removal does not compare the context.
void cvnRemoveObserver(platform::Object& object, const platform::Object* observer, const QString& keyPath,
                       void* context);
void cvnRemoveObserver(platform::Object& object, const platform::Object* observer, const QStringList& keyPaths,
                       void* context);

// Records only: every attribute of the record's entity.
void cvnAddObserverForAllAttributes(platform::Object& record, const platform::ObjectPtr& observer, uint64_t options,
                                    void* context);
void cvnRemoveObserverForAllAttributes(platform::Object& record, const platform::Object* observer, void* context);
