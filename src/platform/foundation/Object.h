#pragma once

#include "platform/foundation/KeyValueChange.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace platform {

class Object;
class RecordContext;
using ObjectPtr = std::shared_ptr<Object>;
using WeakObjectPtr = std::weak_ptr<Object>;

// Key-value coding table of one class: properties by key, keys that depend on other key paths,
// and keys whose setters notify by hand.
class ClassInfo {
public:
    struct Property {
        std::function<QVariant(const Object&)> get;
        std::function<void(Object&, const QVariant&)> set; // empty for read-only keys
    };

    ClassInfo(QString name, const ClassInfo* super) : m_name(std::move(name)), m_super(super) {}

    const QString& name() const { return m_name; }
    const ClassInfo* super() const { return m_super; }
    const Property* property(const QString& key) const;
    QStringList keyPathsAffecting(const QString& key) const;
    bool notifiesAutomatically(const QString& key) const;
    bool isKindOf(const ClassInfo& other) const;
    QStringList propertyKeys() const;

    void addProperty(const QString& key, Property p) { m_properties.insert(key, std::move(p)); }
    void addAffecting(const QString& key, const QStringList& paths) { m_affecting[key] += paths; }
    void addManual(const QString& key) { m_manual.append(key); }

private:
    QString m_name;
    const ClassInfo* m_super;
    QHash<QString, Property> m_properties;
    QHash<QString, QStringList> m_affecting;
    QStringList m_manual;
};

// Conversions between typed values and QVariant; objects travel as ObjectPtr so key paths can traverse them.
template <class T> struct IsSharedPtr : std::false_type {};
template <class T> struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {
    using Element = T;
};

// True for std::shared_ptr<T> with T an Object.
template <class V> struct IsObjectPtr : std::false_type {};
template <class T> struct IsObjectPtr<std::shared_ptr<T>> : std::is_base_of<Object, std::remove_const_t<T>> {};

template <class V> QVariant toVariant(const V& value) {
    if constexpr (IsObjectPtr<V>::value) {
        if (!value)
            return nullValue();
        using Element = std::remove_const_t<typename IsSharedPtr<V>::Element>;
        return QVariant::fromValue(ObjectPtr(std::const_pointer_cast<Element>(value)));
    } else if constexpr (std::is_same_v<V, QVariant>) {
        return value;
    } else {
        return QVariant::fromValue(value);
    }
}

template <class V> V fromVariant(const QVariant& v) {
    if constexpr (IsObjectPtr<V>::value) {
        return std::dynamic_pointer_cast<typename IsSharedPtr<V>::Element>(v.value<ObjectPtr>());
    } else if constexpr (std::is_same_v<V, QVariant>) {
        return v;
    } else {
        return v.value<V>();
    }
}

template <class T> class ClassInfoBuilder {
public:
    ClassInfoBuilder(const QString& name, const ClassInfo& super) : m_info(name, &super) {}

    template <class R, class A> ClassInfoBuilder& property(const QString& key, R (T::*getter)() const, void (T::*setter)(A)) {
        using Value = std::decay_t<A>;
        m_info.addProperty(key, {[getter](const Object& o) { return toVariant((static_cast<const T&>(o).*getter)()); },
                                 [setter](Object& o, const QVariant& v) {
                                     (static_cast<T&>(o).*setter)(fromVariant<Value>(v));
                                 }});
        return *this;
    }
    template <class R> ClassInfoBuilder& readonly(const QString& key, R (T::*getter)() const) {
        m_info.addProperty(key, {[getter](const Object& o) { return toVariant((static_cast<const T&>(o).*getter)()); }, {}});
        return *this;
    }
    ClassInfoBuilder& computed(const QString& key, std::function<QVariant(const T&)> get,
                               std::function<void(T&, const QVariant&)> set = {}) {
        ClassInfo::Property p;
        p.get = [get](const Object& o) { return get(static_cast<const T&>(o)); };
        if (set)
            p.set = [set](Object& o, const QVariant& v) { set(static_cast<T&>(o), v); };
        m_info.addProperty(key, std::move(p));
        return *this;
    }
    // `key` changes whenever one of `paths` changes.
    ClassInfoBuilder& affectedBy(const QString& key, const QStringList& paths) {
        m_info.addAffecting(key, paths);
        return *this;
    }
    // The setter of `key` sends its own will/did notifications.
    ClassInfoBuilder& manual(const QString& key) {
        m_info.addManual(key);
        return *this;
    }
    ClassInfo build() { return std::move(m_info); }

private:
    ClassInfo m_info;
};

#define VELLORA_OBJECT(Class)                                                                                         \
public:                                                                                                                \
    static const ::platform::ClassInfo& staticClassInfo();                                                             \
    const ::platform::ClassInfo& classInfo() const override { return staticClassInfo(); }                              \
                                                                                                                       \
private:

// The base of every observable object. Owned by std::shared_ptr (observation refers to objects weakly,
// so an Object that is not shared-owned cannot be observed through dotted key paths).
//
// Key-value coding goes through the class's property table; subclasses with dynamic keys override
// valueForKey/setValueForKey. Key-value observation follows the platform: will/did pairs (nesting allowed),
// options new/old/initial/prior, dotted key paths that follow the objects along the path, to-many changes
// with indexes, dependent keys, automatic or manual notification per key. Reports are delivered on the
// thread that changed the value; no lock is held while an observer runs.
class Object : public std::enable_shared_from_this<Object> {
public:
    Object();
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    static const ClassInfo& staticClassInfo();
    virtual const ClassInfo& classInfo() const { return staticClassInfo(); }
    QString className() const { return classInfo().name(); }
    bool isKindOf(const ClassInfo& info) const { return classInfo().isKindOf(info); }
    virtual QString description() const;

    // Key-value coding.
    virtual QVariant valueForKey(const QString& key) const;
    // False when the key is unknown or read-only.
    virtual bool setValueForKey(const QVariant& value, const QString& key);
    QVariant valueForKeyPath(const QString& keyPath) const;
    bool setValueForKeyPath(const QVariant& value, const QString& keyPath);

    // Key-value observation.
    void addObserver(const ObjectPtr& observer, const QString& keyPath, uint64_t options, void* context);
    // Removes the newest matching registration; the first form compares the context too.
    void removeObserver(const Object* observer, const QString& keyPath, void* context);
    void removeObserver(const Object* observer, const QString& keyPath);
    bool hasObservers() const;
    // Called on the observer for every report.
    virtual void observeValueForKeyPath(const QString& keyPath, Object* object, const KeyValueChange& change,
                                        void* context);

    void willChangeValueForKey(const QString& key);
    void didChangeValueForKey(const QString& key);
    // To-many changes of an ordered collection key (its value is a QVariantList).
    void willChange(KeyValueChangeKind kind, const QList<qsizetype>& indexes, const QString& key);
    void didChange(KeyValueChangeKind kind, const QList<qsizetype>& indexes, const QString& key);

    // Record hook: an object that belongs to a store context says so here; observation helpers register
    // inside that context.
    virtual bool isRecord() const { return false; }
    virtual std::shared_ptr<RecordContext> recordContext() const { return {}; }
    virtual bool isRecordDeleted() const { return false; }
    virtual bool isRecordFault() const { return false; }
    virtual QStringList recordAttributeNames() const { return {}; }

protected:
    // Setter helper for keys with automatic notification.
    template <class V> void setValueNotifying(V& member, const V& value, const QString& key) {
        if (classInfo().notifiesAutomatically(key)) {
            willChangeValueForKey(key);
            member = value;
            didChangeValueForKey(key);
        } else {
            member = value;
        }
    }
    virtual QVariant valueForUndefinedKey(const QString& key) const;
    virtual bool setValueForUndefinedKey(const QVariant& value, const QString& key);

private:
    struct Registration;
    struct Pending;
    class Relay;
    class PathRelay;
    class DependentRelay;
    friend class Relay;
    friend class PathRelay;
    friend class DependentRelay;

    struct Observation;

    std::shared_ptr<Registration> makeRegistration(const ObjectPtr& observer, const QString& keyPath,
                                                   uint64_t options, void* context);
    std::vector<std::shared_ptr<Registration>> registrationsFor(Observation& o, const QString& key);
    void notifyWill(const QString& key, KeyValueChangeKind kind, const QList<qsizetype>& indexes);
    void notifyDid(const QString& key);
    static void deliver(Registration& r, Object* object, const KeyValueChange& change);
    void dropRegistration(const std::shared_ptr<Registration>& r);
    std::shared_ptr<Registration> takeRegistration(const Object* observer, const QString& keyPath,
                                                   const void* const* context);
    // The observation state, made by the first registration and kept until the object goes: most objects are
    // never observed, and each one's state would cost more than its own values.
    Observation* observation() const { return m_observation.load(std::memory_order_acquire); }
    Observation& observationMade();

    // Null while nobody ever observed the object: a change is announced without locking or allocating (real-time
    // threads change such objects).
    std::atomic<Observation*> m_observation{nullptr};
};

// Elements of a list at the given indexes (an invalid index gives the null value).
QVariantList elementsAt(const QVariant& list, const QList<qsizetype>& indexes);

} // namespace platform

Q_DECLARE_METATYPE(platform::ObjectPtr)
