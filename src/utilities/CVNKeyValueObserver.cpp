/*
 * Watches key paths of one object for an observer and turns each report into a block call on the
 * chosen thread or queue. The factories go through initWithObject, which checks the arguments, and
 * the addKvo forms then register the result. A report enters at observeValueForKeyPath, is matched
 * by context, and observationForKeyPath runs the block or hands it to queueDelivery. Two atomic
 * flags steer the life cycle: m_addedObserver is set before registering and cleared after
 * unregistering, while m_disabled silences callbacks as soon as removal begins. Instances must be
 * owned by a shared_ptr, because registering, removing and queueing use shared_from_this.
 */
#include "utilities/CVNKeyValueObserver.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RecordContext.h"
#include "utilities/CVNObserving.h"

using platform::KeyValueChange;
using platform::Object;
using platform::ObjectPtr;

namespace {
// Null prints as 0x0, which is how the cancellation log shows a missing block or observer.
QString pointerText(const void* p) { return QStringLiteral("0x%1").arg(quintptr(p), 0, 16); }

// Keeps the first of each repeated path in the original order, so {a, b, a} becomes {a, b}.
// Registering and unregistering both walk the resulting list, so each path is handled once per
// pass.
QStringList uniqueKeyPaths(const QStringList& keyPaths) {
    QStringList out;
    for (const QString& k : keyPaths)
        if (!out.contains(k))
            out.append(k);
    return out;
}
} // namespace

const platform::ClassInfo& CVNKeyValueObserver::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("CVNKeyValueObserver"), &Object::staticClassInfo());
    return info;
}

// The raw addresses stored beside the weak references serve for identity and logging only and must
// not be dereferenced, since neither object is kept alive here.
CVNKeyValueObserver::CVNKeyValueObserver(const ObjectPtr& object, const ObjectPtr& observer,
                                         const QStringList& keyPaths, uint64_t options, int32_t blockMethod,
                                         QueuePtr blockQueue, Block block)
    : m_object(object), m_objectId(object.get()), m_weakObserver(observer), m_observer(observer.get()),
      m_keyPaths(uniqueKeyPaths(keyPaths)), m_options(options), m_blockMethod(blockMethod),
      m_blockQueue(std::move(blockQueue)), m_block(std::move(block)) {}

CVNKeyValueObserver::Ptr CVNKeyValueObserver::initWithObject(const ObjectPtr& object, const ObjectPtr& observer,
                                                             const QStringList& keyPaths, uint64_t options,
                                                             int32_t blockMethod, const QueuePtr& blockQueue,
                                                             Block block) {
    // A null blockQueue is accepted, because a queued delivery falls back to the main queue.
    if (!object || !observer || !block || keyPaths.isEmpty())
        return {};
    return std::make_shared<CVNKeyValueObserver>(object, observer, keyPaths, options, blockMethod, blockQueue,
                                                 std::move(block));
}

CVNKeyValueObserver::Ptr CVNKeyValueObserver::kvoWithObject(const ObjectPtr& object, const ObjectPtr& observer,
                                                            const QString& keyPath, uint64_t options, Block block) {
    return kvoWithObject(object, observer, keyPath, options, CVNKeyValueObserverBlockMethodCurrentThread, nullptr,
                         std::move(block));
}

CVNKeyValueObserver::Ptr CVNKeyValueObserver::kvoWithObject(const ObjectPtr& object, const ObjectPtr& observer,
                                                            const QString& keyPath, uint64_t options,
                                                            int32_t blockMethod, const QueuePtr& blockQueue,
                                                            Block block) {
    // An empty path has to be refused here: wrapped in a list it would make a list of one entry
    // and pass the isEmpty check in initWithObject.
    if (keyPath.isEmpty())
        return {};
    return initWithObject(object, observer, QStringList{keyPath}, options, blockMethod, blockQueue, std::move(block));
}

CVNKeyValueObserver::Ptr CVNKeyValueObserver::kvoWithObject(const ObjectPtr& object, const ObjectPtr& observer,
                                                            const QStringList& keyPaths, uint64_t options,
                                                            Block block) {
    return initWithObject(object, observer, keyPaths, options, CVNKeyValueObserverBlockMethodCurrentThread, nullptr,
                          std::move(block));
}

CVNKeyValueObserver::Ptr CVNKeyValueObserver::kvoWithObject(const ObjectPtr& object, const ObjectPtr& observer,
                                                            const QStringList& keyPaths, uint64_t options,
                                                            int32_t blockMethod, const QueuePtr& blockQueue,
                                                            Block block) {
    return initWithObject(object, observer, keyPaths, options, blockMethod, blockQueue, std::move(block));
}

// Passes a null result from a refused construction straight through, so callers of the addKvo
// forms get null and nothing is registered.
static CVNKeyValueObserver::Ptr added(CVNKeyValueObserver::Ptr kvo) {
    if (kvo)
        kvo->addObservation();
    return kvo;
}

CVNKeyValueObserver::Ptr CVNKeyValueObserver::addKvoWithObject(const ObjectPtr& object, const ObjectPtr& observer,
                                                               const QString& keyPath, uint64_t options,
                                                               Block block) {
    return added(kvoWithObject(object, observer, keyPath, options, std::move(block)));
}

CVNKeyValueObserver::Ptr CVNKeyValueObserver::addKvoWithObject(const ObjectPtr& object, const ObjectPtr& observer,
                                                               const QString& keyPath, uint64_t options,
                                                               int32_t blockMethod, const QueuePtr& blockQueue,
                                                               Block block) {
    return added(kvoWithObject(object, observer, keyPath, options, blockMethod, blockQueue, std::move(block)));
}

CVNKeyValueObserver::Ptr CVNKeyValueObserver::addKvoWithObject(const ObjectPtr& object, const ObjectPtr& observer,
                                                               const QStringList& keyPaths, uint64_t options,
                                                               Block block) {
    return added(kvoWithObject(object, observer, keyPaths, options, std::move(block)));
}

CVNKeyValueObserver::Ptr CVNKeyValueObserver::addKvoWithObject(const ObjectPtr& object, const ObjectPtr& observer,
                                                               const QStringList& keyPaths, uint64_t options,
                                                               int32_t blockMethod, const QueuePtr& blockQueue,
                                                               Block block) {
    return added(kvoWithObject(object, observer, keyPaths, options, blockMethod, blockQueue, std::move(block)));
}

// Calls unregisterAll directly instead of removeObservation, which may need shared_from_this, and
// that no longer works during destruction. A removal queued on a record's context holds a strong
// reference, so this cannot run before that block has finished.
CVNKeyValueObserver::~CVNKeyValueObserver() {
    // Unconditional: a registration racing with a stop may have landed after the registered mark was cleared.
    if (ObjectPtr object = m_object.lock())
        unregisterAll(*object);
}

// Null is possible for the queued method too, until the first report stores the main queue as the
// default.
CVNKeyValueObserver::QueuePtr CVNKeyValueObserver::blockQueue() const {
    std::lock_guard lock(m_queueMutex);
    return m_blockQueue;
}

// Uses the same context value as addObservation, so that the removal names the same registration.
// The destructor calls this even for an observation that was never added, so it must not depend on
// a registration being there.
void CVNKeyValueObserver::unregisterAll(Object& object) {
    for (const QString& keyPath : m_keyPaths)
        cvnRemoveObserver(object, this, keyPath, context());
}

void CVNKeyValueObserver::addObservation() {
    bool expected = false;
    // The exchange lets one of several concurrent callers go on to register; the others see true
    // and leave.
    if (!m_addedObserver.compare_exchange_strong(expected, true))
        return; // registered, or its removal is still pending
    // Cleared before the loop below, so that a report arriving while the paths are still being
    // registered is not dropped as disabled.
    m_disabled = false;
    const ObjectPtr object = m_object.lock();
    if (!object)
        return;
    const ObjectPtr self = shared_from_this();
    for (const QString& keyPath : m_keyPaths)
        cvnAddObserver(*object, self, keyPath, m_options, context());
}

void CVNKeyValueObserver::removeObservation() {
    // The order of the tests matters: an observation that was not added returns before m_disabled
    // is touched. The exchange then lets only the first caller carry on, and from that moment new
    // reports and deliveries still waiting in a queue are dropped, even though unregistering comes
    // later.
    if (!m_addedObserver || m_disabled.exchange(true))
        return;
    const ObjectPtr object = m_object.lock();
    if (!object) {
        // With the object gone there is nothing to unregister from, so only the mark is cleared,
        // which allows addObservation to pass its first test again.
        m_addedObserver = false;
        return;
    }
    ObjectPtr record;
    // The first key path that yields a record decides; its context then serves for unregistering
    // all the paths together.
    for (const QString& keyPath : m_keyPaths)
        if ((record = cvnKeyPathNSMangedObject(*object, keyPath)))
            break;
    if (record) {
        if (auto recordContext = record->recordContext()) {
            auto self = std::static_pointer_cast<CVNKeyValueObserver>(shared_from_this());
            // The strong captures keep both the observation and the object alive until the context
            // runs the block.
            recordContext->performBlock([self, object] {
                self->unregisterAll(*object);
                // Cleared last, so that addObservation refuses to register again while the old
                // registrations are still being taken down.
                self->m_addedObserver = false;
            });
            return;
        }
    }
    // Reached when no path leads to a record, or the record has no context; unregistering then
    // happens on the calling thread.
    unregisterAll(*object);
    m_addedObserver = false;
}

void CVNKeyValueObserver::observeValueForKeyPath(const QString& keyPath, Object* object, const KeyValueChange& change,
                                                 void* context) {
    // The context is this instance's own address, so a report registered under any other context
    // is ignored.
    if (context != this->context())
        return;
    observationForKeyPath(keyPath, object, change);
}

void CVNKeyValueObserver::queueDelivery(const QueuePtr& queue, const QString& keyPath, const KeyValueChange& change) {
    // A weak reference keeps a waiting delivery from prolonging the observation's life: if the
    // last owner lets go first, the delivery does nothing.
    std::weak_ptr<CVNKeyValueObserver> weakSelf = std::static_pointer_cast<CVNKeyValueObserver>(shared_from_this());
    // The key path and the change are captured by value, because the caller's references may have
    // ended by the time the queue runs this.
    queue->async([weakSelf, keyPath, change] {
        auto self = weakSelf.lock();
        // m_disabled is read again here, so a removal made between queueing and running still
        // suppresses the callback.
        if (!self || self->m_disabled || !self->m_block)
            return;
        ObjectPtr observer = self->m_weakObserver.lock();
        ObjectPtr object = self->m_object.lock();
        if (!observer || !object)
            return;
        self->m_block(observer, keyPath, object, change);
    });
}

// Takes strong references first, so the object and the observer outlive a block run from here. The
// reporter is used only for the log text; the block receives the observed object held by this
// instance.
void CVNKeyValueObserver::observationForKeyPath(const QString& keyPath, Object* reporter, const KeyValueChange& change) {
    ObjectPtr object = m_object.lock();
    ObjectPtr observer = m_weakObserver.lock();
    if (!object || !m_block || !observer) {
        // A disabled observation is expected to lose its reports, so only an unplanned loss is
        // logged.
        if (!m_disabled)
            CVNLogDebug(QStringLiteral("observation of %1 (%2).%3 cancelled: block: %4, observer: %5, disabled: %6")
                       .arg(pointerText(reporter), reporter ? reporter->className() : QStringLiteral("(null)"),
                            keyPath, pointerText(m_block ? &m_block : nullptr), pointerText(observer.get()),
                            m_disabled ? QStringLiteral("YES") : QStringLiteral("NO")));
        return;
    }
    if (m_disabled)
        return;
    switch (m_blockMethod) {
    case CVNKeyValueObserverBlockMethodCurrentThread:
        m_block(observer, keyPath, object, change);
        break;
    case CVNKeyValueObserverBlockMethodMainAsync:
        if (platform::isMainThread())
            m_block(observer, keyPath, object, change);
        else
            queueDelivery(platform::DispatchQueue::main(), keyPath, change);
        break;
    case CVNKeyValueObserverBlockMethodMainSync:
        // Running the block directly on the main thread is required, not just quicker: a sync onto
        // the main queue from the main thread would wait for itself.
        if (platform::isMainThread()) {
            m_block(observer, keyPath, object, change);
        } else {
            const KeyValueChange copy = change;
            // Capturing by reference works because sync returns only after the block has run, so
            // these locals are still in scope.
            platform::DispatchQueue::main()->sync([&] { m_block(observer, keyPath, object, copy); });
        }
        break;
    case CVNKeyValueObserverBlockMethodQueueAsync: {
        QueuePtr queue;
        {
            // The mutex covers just the choice of queue and is released before queueDelivery. The
            // default is stored, so blockQueue() reports the main queue from then on.
            std::lock_guard lock(m_queueMutex);
            if (!m_blockQueue)
                m_blockQueue = platform::DispatchQueue::main();
            queue = m_blockQueue;
        }
        queueDelivery(queue, keyPath, change);
        break;
    }
    // An unknown method number drops the report without running the block.
    default:
        break;
    }
}

QString CVNKeyValueObserver::description() const {
    // A single path is shown bare, while a and b together appear as {(a, b)}. The object is
    // printed from its saved address, so this also works after it is gone.
    const QString paths = m_keyPaths.size() < 2 ? m_keyPaths.value(0)
                                                : QStringLiteral("{(%1)}").arg(m_keyPaths.join(QStringLiteral(", ")));
    return QStringLiteral("%1: object: %2 keyPaths: %3").arg(pointerText(this), pointerText(m_objectId), paths);
}
