/*
 * Registration goes through the single-path cvnAddObserver. A plain object first looks for a
 * record along its key path and a record stands for itself; the observer is then added inside that
 * record's context, or directly when there is no record or no context. The list and all-attribute
 * forms loop over the single-path ones. Removal calls the object directly and enters no context.
 */
#include "utilities/CVNObserving.h"

#include "platform/foundation/RecordContext.h"

using platform::KeyValueObservingOptionInitial;
using platform::Object;
using platform::ObjectPtr;

ObjectPtr cvnKeyPathNSMangedObject(const Object& object, const QString& keyPath) {
    if (object.isRecord())
        return std::const_pointer_cast<Object>(object.shared_from_this());
    const QStringList parts = keyPath.split('.');
    if (parts.size() < 2)
        return {};
    QString prefix;
    // The loop stops before the last component, so the final value is not tested: "a.b.c" reads
    // "a", then "a.b". A null on the way ends the search.
    for (int i = 0; i + 1 < parts.size(); ++i) {
        prefix = i == 0 ? parts[0] : prefix + '.' + parts[i];
        const QVariant value = object.valueForKeyPath(prefix);
        if (platform::isNilOrNull(value))
            return {};
        const ObjectPtr candidate = value.value<ObjectPtr>();
        if (candidate && candidate->isRecord())
            return candidate;
    }
    return {};
}

// Registers inside the record's context; false when the record has no context.
static bool addInsideRecordContext(Object& object, const Object& record, const ObjectPtr& observer,
                                   const QString& keyPath, uint64_t options, void* context) {
    const auto recordContext = record.recordContext();
    if (!recordContext)
        return false;
    // The lambda captures locals by reference, which relies on performBlockAndWait returning only
    // after the lambda has run.
    recordContext->performBlockAndWait([&] {
        uint64_t effective = options;
        if (record.isRecordDeleted())
            effective &= ~uint64_t(KeyValueObservingOptionInitial);
        else if (record.isRecordFault())
            (void)object.valueForKeyPath(keyPath); // fills the fault before the observer sees it
        object.addObserver(observer, keyPath, effective, context);
    });
    return true;
}

void cvnAddObserver(Object& object, const ObjectPtr& observer, const QString& keyPath, uint64_t options,
                    void* context, const ObjectPtr& keyPathManagedObject) {
    if (object.isRecord()) {
        cvnAddObserver(object, observer, keyPath, options, context);
        return;
    }
    // Without a record, or with a record that has no context, the options pass through unchanged,
    // so the initial option is kept here.
    if (!keyPathManagedObject || !addInsideRecordContext(object, *keyPathManagedObject, observer, keyPath, options,
                                                         context))
        object.addObserver(observer, keyPath, options, context);
}

void cvnAddObserver(Object& object, const ObjectPtr& observer, const QString& keyPath, uint64_t options,
                    void* context) {
    // The two overloads call each other without looping: this one hands over plain objects, the
    // other hands back records.
    if (!object.isRecord()) {
        cvnAddObserver(object, observer, keyPath, options, context, cvnKeyPathNSMangedObject(object, keyPath));
        return;
    }
    // A record outside a context still gets its observer, but with the initial option cleared.
    if (!addInsideRecordContext(object, object, observer, keyPath, options, context))
        object.addObserver(observer, keyPath, options & ~uint64_t(KeyValueObservingOptionInitial), context);
}

void cvnAddObserver(Object& object, const ObjectPtr& observer, const QStringList& keyPaths, uint64_t options,
                    void* context) {
    for (const QString& keyPath : keyPaths)
        cvnAddObserver(object, observer, keyPath, options, context);
}

// For a record, two registrations of one observer on one key path that differ only in context
// cannot be told apart here.
void cvnRemoveObserver(Object& object, const Object* observer, const QString& keyPath, void* context) {
    if (object.isRecord())
        object.removeObserver(observer, keyPath);
    else
        object.removeObserver(observer, keyPath, context);
}

void cvnRemoveObserver(Object& object, const Object* observer, const QStringList& keyPaths, void* context) {
    for (const QString& keyPath : keyPaths)
        cvnRemoveObserver(object, observer, keyPath, context);
}

void cvnAddObserverForAllAttributes(Object& record, const ObjectPtr& observer, uint64_t options, void* context) {
    if (record.isRecord())
        cvnAddObserver(record, observer, record.recordAttributeNames(), options, context);
}

void cvnRemoveObserverForAllAttributes(Object& record, const Object* observer, void* context) {
    if (record.isRecord())
        cvnRemoveObserver(record, observer, record.recordAttributeNames(), context);
}
