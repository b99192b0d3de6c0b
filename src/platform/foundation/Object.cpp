/*
 * Looks up properties by key or dotted path and reports their changes to observers. An observed
 * object holds its registrations in an Observation; a will call collects those for the key and
 * saves the old value in a Pending entry, and the did call on the same thread takes that entry
 * back, reads the new value and reports. Dotted paths and dependent keys use relays, internal
 * observers that watch the keys involved and report to the real observer. The lists are changed
 * under the Observation's mutex, while values are read, observers called and relays removed with
 * it released.
 */
#include "platform/foundation/Object.h"

#include <algorithm>
#include <atomic>

namespace platform {

QVariantMap KeyValueChange::toMap() const {
    QVariantMap map;
    map.insert(QStringLiteral("kind"), int(kind));
    if (newValue.isValid())
        map.insert(QStringLiteral("new"), newValue);
    if (oldValue.isValid())
        map.insert(QStringLiteral("old"), oldValue);
    if (!indexes.isEmpty()) {
        QVariantList list;
        for (qsizetype i : indexes)
            list.append(qlonglong(i));
        map.insert(QStringLiteral("indexes"), list);
    }
    if (isPrior)
        map.insert(QStringLiteral("notificationIsPrior"), true);
    return map;
}

// A valid variant holding nullptr, distinct from an invalid one, so a report can tell a value that
// is null from a value that is not given.
QVariant nullValue() { return QVariant::fromValue(nullptr); }
bool isNullValue(const QVariant& v) { return v.metaType().id() == QMetaType::Nullptr; }
bool isNilOrNull(const QVariant& v) { return !v.isValid() || isNullValue(v); }

static QVariant present(const QVariant& v) { return v.isValid() ? v : nullValue(); }

QVariantList elementsAt(const QVariant& list, const QList<qsizetype>& indexes) {
    const QVariantList all = list.toList();
    QVariantList out;
    out.reserve(indexes.size());
    for (qsizetype i : indexes)
        out.append(i >= 0 && i < all.size() ? all.at(i) : nullValue());
    return out;
}

// ----- ClassInfo

const ClassInfo::Property* ClassInfo::property(const QString& key) const {
    // The most derived class is searched first, so a subclass's property hides one of the same key
    // further up.
    for (const ClassInfo* c = this; c; c = c->m_super) {
        auto it = c->m_properties.constFind(key);
        if (it != c->m_properties.constEnd())
            return &it.value();
    }
    return nullptr;
}

QStringList ClassInfo::keyPathsAffecting(const QString& key) const {
    QStringList out;
    // Unlike a property, dependencies add up along the class chain; a path named by several
    // classes is listed once, so it gets one relay.
    for (const ClassInfo* c = this; c; c = c->m_super) {
        auto it = c->m_affecting.constFind(key);
        if (it != c->m_affecting.constEnd())
            for (const QString& p : it.value())
                if (!out.contains(p))
                    out.append(p);
    }
    return out;
}

bool ClassInfo::notifiesAutomatically(const QString& key) const {
    // One manual mark in the chain is enough; a subclass cannot turn automatic notification back
    // on.
    for (const ClassInfo* c = this; c; c = c->m_super)
        if (c->m_manual.contains(key))
            return false;
    return true;
}

bool ClassInfo::isKindOf(const ClassInfo& other) const {
    for (const ClassInfo* c = this; c; c = c->m_super)
        if (c == &other)
            return true;
    return false;
}

QStringList ClassInfo::propertyKeys() const {
    QStringList keys;
    for (const ClassInfo* c = this; c; c = c->m_super)
        for (auto it = c->m_properties.constBegin(); it != c->m_properties.constEnd(); ++it)
            if (!keys.contains(it.key()))
                keys.append(it.key());
    return keys;
}

// ----- registrations

struct Object::Registration {
    QString keyPath;
    std::weak_ptr<Object> observer;
    // Compared, never dereferenced; it still identifies an observer that is being destroyed, when
    // the weak pointer has already expired.
    const Object* observerId = nullptr;
    uint64_t options = 0;
    void* context = nullptr;
    bool direct = true; // a plain key of this object; dotted paths report through their relay
    std::atomic<bool> active{true};
    // Relays are kept alive here and refer back to the registration weakly, so there is no
    // ownership cycle.
    ObjectPtr pathRelay;
    std::vector<ObjectPtr> dependents;

    bool wants(uint64_t option) const { return (options & option) != 0; }
};

struct Object::Pending {
    std::thread::id thread;
    QString key;
    KeyValueChangeKind kind = KeyValueChangeKind::Setting;
    QList<qsizetype> indexes;
    // The did reports to this same set, so an observer added between the two does not get half a
    // change.
    std::vector<std::shared_ptr<Registration>> registrations;
    QVariant oldValue;
};

struct Object::Observation {
    std::mutex mutex;
    std::vector<std::shared_ptr<Registration>> registrations;
    std::vector<std::unique_ptr<Pending>> pending;
    // Sizes of the two lists, readable without the lock.
    std::atomic<size_t> registrationCount{0};
    std::atomic<size_t> pendingCount{0};

    // Call with the mutex held after every change of either list: notifyWill and notifyDid return
    // early on a zero count without looking at the lists.
    void publishSizesLocked() {
        registrationCount.store(registrations.size(), std::memory_order_release);
        pendingCount.store(pending.size(), std::memory_order_release);
    }
};

// Base of the internal observers that turn changes of other keys into a change of a registration's whole key
// path: captures the old value at the prior report and reports old and new after the change.
class Object::Relay : public Object {
public:
    Relay(std::weak_ptr<Registration> outer, WeakObjectPtr root) : m_outer(std::move(outer)), m_root(std::move(root)) {}

protected:
    // `between` runs after the change, before the new value is read.
    void relayWholeChange(Registration& outer, Object& root, const KeyValueChange& change,
                          const std::function<void()>& between = {}) {
        if (change.isPrior) {
            QVariant old;
            if (outer.wants(KeyValueObservingOptionOld))
                old = present(root.valueForKeyPath(outer.keyPath));
            {
                std::lock_guard lock(m_mutex);
                // Pushed even when no old value is wanted, so that pushes and pops stay paired.
                // Changes may nest, and the newest prior belongs to the first change to finish.
                m_olds.push_back(old);
            }
            if (outer.wants(KeyValueObservingOptionPrior)) {
                KeyValueChange prior;
                prior.isPrior = true;
                prior.oldValue = old;
                deliver(outer, &root, prior);
            }
            return;
        }
        KeyValueChange after;
        {
            std::lock_guard lock(m_mutex);
            if (!m_olds.empty()) {
                after.oldValue = m_olds.back();
                m_olds.pop_back();
            }
        }
        if (between)
            between();
        if (outer.wants(KeyValueObservingOptionNew))
            after.newValue = present(root.valueForKeyPath(outer.keyPath));
        deliver(outer, &root, after);
    }

    std::weak_ptr<Registration> m_outer;
    WeakObjectPtr m_root;
    std::mutex m_mutex;
    std::vector<QVariant> m_olds;
};

// Follows "first.rest" of a root object: watches `first` on the root and `rest` on whatever object
// `first` currently holds, re-attaching when it changes.
class Object::PathRelay : public Object::Relay {
public:
    PathRelay(std::weak_ptr<Registration> outer, WeakObjectPtr root, QString first, QString rest)
        : Relay(std::move(outer), std::move(root)), m_first(std::move(first)), m_rest(std::move(rest)) {}
    ~PathRelay() override { detach(); }

    // Watches the rest of the path on the object the first key now holds. The rest may be dotted
    // itself: for a.b.c this relay watches a on the root and b.c on its value, where addObserver
    // makes another relay for b and c.
    void attach() {
        auto root = m_root.lock();
        auto outer = m_outer.lock();
        if (!root || !outer)
            return;
        const ObjectPtr nested = root->valueForKey(m_first).value<ObjectPtr>();
        if (!nested)
            return;
        // The outer addObserver sends the initial report once; left in, the option would send
        // another at each re-attachment.
        uint64_t options = outer->options & ~uint64_t(KeyValueObservingOptionInitial);
        nested->addObserver(shared_from_this(), m_rest, options, this);
        std::lock_guard lock(m_mutex);
        m_nested = nested;
    }
    // Needs only `this`, so the destructor can call it too; clearing the nested reference makes a
    // repeated call do nothing.
    void detach() {
        ObjectPtr nested;
        {
            std::lock_guard lock(m_mutex);
            nested = m_nested.lock();
            m_nested.reset();
        }
        if (nested)
            nested->removeObserver(this, m_rest, this);
    }

    void observeValueForKeyPath(const QString&, Object* object, const KeyValueChange& change, void*) override {
        auto outer = m_outer.lock();
        auto root = m_root.lock();
        if (!outer || !root || !outer->active)
            return;
        if (object != root.get()) { // the tail changed: report it as a change of the whole path
            deliver(*outer, root.get(), change);
            return;
        }
        // At the prior report nothing moves; after the change the relay leaves the old object and
        // joins the new one before the new value is read.
        relayWholeChange(*outer, *root, change, [this] {
            detach();
            attach();
        });
    }

    const QString& first() const { return m_first; }

private:
    QString m_first;
    QString m_rest;
    WeakObjectPtr m_nested;
};

// Reports a change of a dependent key whenever one of the key paths it depends on changes.
class Object::DependentRelay : public Object::Relay {
public:
    DependentRelay(std::weak_ptr<Registration> outer, WeakObjectPtr root, QString path)
        : Relay(std::move(outer), std::move(root)), m_path(std::move(path)) {}

    const QString& path() const { return m_path; }

    // Both reports of the affecting key arrive here: at the prior one the dependent value can
    // still be read as it was, and after the change it is read again.
    void observeValueForKeyPath(const QString&, Object*, const KeyValueChange& change, void*) override {
        auto outer = m_outer.lock();
        auto root = m_root.lock();
        if (outer && root && outer->active)
            relayWholeChange(*outer, *root, change);
    }

private:
    QString m_path;
};

// ----- Object

Object::Object() = default;

Object::~Object() {
    Observation* o = observation();
    if (!o)
        return;
    std::vector<std::shared_ptr<Registration>> registrations;
    {
        std::lock_guard lock(o->mutex);
        // Swapped out so that the relays are destroyed with the mutex released, as their detaching
        // calls into other objects.
        registrations.swap(o->registrations);
        o->publishSizesLocked();
    }
    for (auto& r : registrations)
        r->active = false;
    registrations.clear(); // relays detach from the objects further along their paths as they go
    delete m_observation.exchange(nullptr, std::memory_order_acq_rel);
}

Object::Observation& Object::observationMade() {
    if (Observation* o = observation())
        return *o;
    // Two threads registering at once each make one; the first to publish it wins, the other is let go.
    auto made = std::make_unique<Observation>();
    Observation* expected = nullptr;
    if (m_observation.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel,
                                              std::memory_order_acquire))
        return *made.release();
    // The failed exchange has put the winner's pointer into `expected`.
    return *expected;
}

const ClassInfo& Object::staticClassInfo() {
    static const ClassInfo info(QStringLiteral("Object"), nullptr);
    return info;
}

QString Object::description() const {
    return QStringLiteral("<%1: %2>").arg(className()).arg(quintptr(this), 0, 16);
}

QVariant Object::valueForKey(const QString& key) const {
    if (const ClassInfo::Property* p = classInfo().property(key))
        return p->get(*this);
    return valueForUndefinedKey(key);
}

bool Object::setValueForKey(const QVariant& value, const QString& key) {
    if (const ClassInfo::Property* p = classInfo().property(key)) {
        if (!p->set)
            return false;
        p->set(*this, value);
        return true;
    }
    return setValueForUndefinedKey(value, key);
}

QVariant Object::valueForUndefinedKey(const QString&) const { return {}; }
bool Object::setValueForUndefinedKey(const QVariant&, const QString&) { return false; }

// Walks the remaining path through a value. An object takes over the whole of it, a map uses up
// one key, and a list uses up nothing but applies the path to each element: name on a list of two
// objects gives a list of two names, while @count gives 2.
static QVariant valueOfPathIn(const QVariant& value, const QString& path) {
    if (const ObjectPtr o = value.value<ObjectPtr>())
        return o->valueForKeyPath(path);
    const int dot = path.indexOf('.');
    const QString first = dot < 0 ? path : path.left(dot);
    const QString rest = dot < 0 ? QString() : path.mid(dot + 1);
    if (value.metaType().id() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        if (first == QLatin1String("@count"))
            return qlonglong(list.size());
        QVariantList out;
        out.reserve(list.size());
        // An element without a value gives null, so the results keep the positions of their
        // elements.
        for (const QVariant& e : list)
            out.append(present(valueOfPathIn(e, path)));
        return out;
    }
    if (value.metaType().id() == QMetaType::QVariantMap) {
        const QVariant v = value.toMap().value(first);
        return rest.isEmpty() ? v : valueOfPathIn(v, rest);
    }
    return {};
}

QVariant Object::valueForKeyPath(const QString& keyPath) const {
    const int dot = keyPath.indexOf('.');
    if (dot < 0)
        return valueForKey(keyPath);
    const QVariant head = valueForKey(keyPath.left(dot));
    if (isNilOrNull(head))
        return {};
    return valueOfPathIn(head, keyPath.mid(dot + 1));
}

bool Object::setValueForKeyPath(const QVariant& value, const QString& keyPath) {
    const int dot = keyPath.indexOf('.');
    if (dot < 0)
        return setValueForKey(value, keyPath);
    // Only objects can be walked through when setting; a list, a map or a null on the way gives
    // false.
    const ObjectPtr next = valueForKey(keyPath.left(dot)).value<ObjectPtr>();
    return next && next->setValueForKeyPath(value, keyPath.mid(dot + 1));
}

void Object::observeValueForKeyPath(const QString&, Object*, const KeyValueChange&, void*) {}

std::shared_ptr<Object::Registration> Object::makeRegistration(const ObjectPtr& observer, const QString& keyPath,
                                                               uint64_t options, void* context) {
    auto r = std::make_shared<Registration>();
    r->keyPath = keyPath;
    r->observer = observer;
    r->observerId = observer.get();
    r->options = options;
    r->context = context;
    const int dot = keyPath.indexOf('.');
    r->direct = dot < 0;
    return r;
}

void Object::addObserver(const ObjectPtr& observer, const QString& keyPath, uint64_t options, void* context) {
    if (!observer || keyPath.isEmpty())
        return;
    auto r = makeRegistration(observer, keyPath, options, context);
    const WeakObjectPtr self = weak_from_this();
    {
        // The lock ends with this block: the relays below register through addObserver on this
        // same object and would deadlock on the mutex.
        Observation& o = observationMade();
        std::lock_guard lock(o.mutex);
        // A dotted registration is stored too, so that removeObserver finds it, but
        // registrationsFor passes over it because it is not direct.
        o.registrations.push_back(r);
        o.publishSizesLocked();
    }
    if (!r->direct) {
        const int dot = keyPath.indexOf('.');
        auto relay = std::make_shared<PathRelay>(r, self, keyPath.left(dot), keyPath.mid(dot + 1));
        // Observers are held weakly, so without this reference the relay would be gone once this
        // call returns.
        r->pathRelay = relay;
        // Asks for the prior report because the old value of the whole path has to be read before
        // the first key changes.
        addObserver(relay, relay->first(), KeyValueObservingOptionPrior, relay.get());
        relay->attach();
    } else {
        for (const QString& path : classInfo().keyPathsAffecting(keyPath)) {
            // A relay on the key itself would look up the same dependencies when it registers and
            // add relays without end.
            if (path == keyPath)
                continue;
            auto dep = std::make_shared<DependentRelay>(r, self, path);
            r->dependents.push_back(dep);
            addObserver(dep, path, KeyValueObservingOptionPrior, dep.get());
        }
    }
    // Sent before addObserver returns and after the relays are in place; without the New option it
    // carries no value.
    if (options & KeyValueObservingOptionInitial) {
        KeyValueChange initial;
        if (options & KeyValueObservingOptionNew)
            initial.newValue = present(valueForKeyPath(keyPath));
        deliver(*r, this, initial);
    }
}

// Call with the mutex released, since removing the relays takes it again. The flag goes first, so
// a report under way on another thread that has not yet passed the check in deliver stops there.
void Object::dropRegistration(const std::shared_ptr<Registration>& r) {
    r->active = false;
    if (auto relay = std::static_pointer_cast<PathRelay>(r->pathRelay)) {
        removeObserver(relay.get(), relay->first(), relay.get());
        relay->detach();
    }
    for (auto& d : r->dependents) {
        auto dep = std::static_pointer_cast<DependentRelay>(d);
        removeObserver(dep.get(), dep->path(), dep.get());
    }
}

// Takes the registration out of the list but leaves its relays to the caller. A null `context`
// accepts any context, while a pointer to a null context matches only registrations made with
// null.
std::shared_ptr<Object::Registration> Object::takeRegistration(const Object* observer, const QString& keyPath,
                                                               const void* const* context) {
    Observation* o = observation();
    if (!o)
        return nullptr;
    std::lock_guard lock(o->mutex);
    for (auto it = o->registrations.rbegin(); it != o->registrations.rend(); ++it) {
        if ((*it)->observerId == observer && (*it)->keyPath == keyPath && (!context || (*it)->context == *context)) {
            auto found = *it;
            // A reverse iterator's base lies one past its element: for the last of three, base()
            // is the end and std::next(it).base() is index 2.
            o->registrations.erase(std::next(it).base());
            o->publishSizesLocked();
            return found;
        }
    }
    return nullptr;
}

void Object::removeObserver(const Object* observer, const QString& keyPath, void* context) {
    if (auto found = takeRegistration(observer, keyPath, &context))
        dropRegistration(found);
}

void Object::removeObserver(const Object* observer, const QString& keyPath) {
    if (auto found = takeRegistration(observer, keyPath, nullptr))
        dropRegistration(found);
}

bool Object::hasObservers() const {
    Observation* o = observation();
    if (!o || o->registrationCount.load(std::memory_order_acquire) == 0)
        return false;
    // The count may still include registrations whose observer is gone, so the entries themselves
    // have to be checked.
    std::lock_guard lock(o->mutex);
    return std::any_of(o->registrations.begin(), o->registrations.end(),
                       [](const auto& r) { return !r->observer.expired(); });
}

std::vector<std::shared_ptr<Object::Registration>> Object::registrationsFor(Observation& o, const QString& key) {
    std::vector<std::shared_ptr<Registration>> out;
    std::vector<std::shared_ptr<Registration>> expired;
    {
        std::lock_guard lock(o.mutex);
        for (auto it = o.registrations.begin(); it != o.registrations.end();) {
            const auto& r = *it;
            if (r->direct && r->keyPath == key) {
                // An observer that went away without unregistering leaves nothing behind.
                if (r->observer.expired()) {
                    // Copied before the erase, since `r` refers to the element in the vector.
                    expired.push_back(r);
                    it = o.registrations.erase(it);
                    o.publishSizesLocked();
                    continue;
                }
                out.push_back(r);
            }
            ++it;
        }
    }
    // dropRegistration takes the mutex again through removeObserver, so it waits until the lock is
    // released.
    for (const auto& r : expired)
        dropRegistration(r);
    return out;
}

void Object::deliver(Registration& r, Object* object, const KeyValueChange& change) {
    if (!r.active)
        return;
    // Keeps the observer alive for the length of the call.
    const ObjectPtr observer = r.observer.lock();
    if (!observer)
        return;
    // One change is shared by all the registrations being told, so values collected for one are
    // cut out here for those that did not ask.
    KeyValueChange c = change;
    if (!r.wants(KeyValueObservingOptionNew))
        c.newValue = QVariant();
    if (!r.wants(KeyValueObservingOptionOld))
        c.oldValue = QVariant();
    observer->observeValueForKeyPath(r.keyPath, object, c, r.context);
}

void Object::notifyWill(const QString& key, KeyValueChangeKind kind, const QList<qsizetype>& indexes) {
    // A registration made meanwhile on another thread sees the change as made before it.
    Observation* o = observation();
    if (!o || o->registrationCount.load(std::memory_order_acquire) == 0)
        return;
    auto regs = registrationsFor(*o, key);
    if (regs.empty())
        return;
    auto pending = std::make_unique<Pending>();
    pending->thread = std::this_thread::get_id();
    pending->key = key;
    pending->kind = kind;
    pending->indexes = indexes;
    const bool wantsOld = std::any_of(regs.begin(), regs.end(), [](const auto& r) {
        return r->wants(KeyValueObservingOptionOld) || r->wants(KeyValueObservingOptionPrior);
    });
    if (wantsOld) {
        const QVariant value = valueForKey(key);
        // A setting keeps the whole old value, an insertion none, and any other kind the elements
        // at its indexes: removing index 1 from a, b, c saves a list holding b.
        if (kind == KeyValueChangeKind::Setting)
            pending->oldValue = present(value);
        else if (kind != KeyValueChangeKind::Insertion)
            pending->oldValue = elementsAt(value, indexes);
    }
    KeyValueChange prior;
    prior.kind = kind;
    prior.indexes = indexes;
    prior.isPrior = true;
    prior.oldValue = pending->oldValue;
    pending->registrations = regs;
    {
        // Stored before the prior reports, so that a change an observer makes to the same key
        // during one of them is stacked above this one.
        std::lock_guard lock(o->mutex);
        o->pending.push_back(std::move(pending));
        o->publishSizesLocked();
    }
    for (auto& r : regs)
        if (r->wants(KeyValueObservingOptionPrior))
            deliver(*r, this, prior);
}

void Object::notifyDid(const QString& key) {
    // A will on this thread that found observers left a pending entry; none anywhere means nothing to report.
    Observation* o = observation();
    if (!o || o->pendingCount.load(std::memory_order_acquire) == 0)
        return;
    std::unique_ptr<Pending> pending;
    {
        std::lock_guard lock(o->mutex);
        const auto thread = std::this_thread::get_id();
        // Searched from the newest, so nested changes of a key close in reverse order; matching
        // the thread keeps two threads changing the same key from taking each other's entries.
        for (auto it = o->pending.rbegin(); it != o->pending.rend(); ++it) {
            if ((*it)->thread == thread && (*it)->key == key) {
                pending = std::move(*it);
                o->pending.erase(std::next(it).base());
                o->publishSizesLocked();
                break;
            }
        }
    }
    if (!pending)
        return;
    KeyValueChange change;
    change.kind = pending->kind;
    change.indexes = pending->indexes;
    change.oldValue = pending->oldValue;
    const bool wantsNew = std::any_of(pending->registrations.begin(), pending->registrations.end(),
                                      [](const auto& r) { return r->wants(KeyValueObservingOptionNew); });
    if (wantsNew) {
        // Read after the change, so the indexes refer to the new list: inserting x at 1 into a, b
        // gives a, x, b and reports x. A removal has no new elements.
        const QVariant value = valueForKey(key);
        if (pending->kind == KeyValueChangeKind::Setting)
            change.newValue = present(value);
        else if (pending->kind != KeyValueChangeKind::Removal)
            change.newValue = elementsAt(value, pending->indexes);
    }
    // Registrations removed since the will are passed over in deliver.
    for (auto& r : pending->registrations)
        deliver(*r, this, change);
}

void Object::willChangeValueForKey(const QString& key) { notifyWill(key, KeyValueChangeKind::Setting, {}); }
void Object::didChangeValueForKey(const QString& key) { notifyDid(key); }

void Object::willChange(KeyValueChangeKind kind, const QList<qsizetype>& indexes, const QString& key) {
    notifyWill(key, kind, indexes);
}
// The kind and indexes given here are ignored; the ones passed to willChange are reported.
void Object::didChange(KeyValueChangeKind, const QList<qsizetype>&, const QString& key) { notifyDid(key); }

} // namespace platform
