/*
 * Keeps a table of named bindings, each tied to a key-value observer on a model object, and turns
 * every change report into a call of the control's set callback. bind stores the options and
 * starts the observer; reports then arrive in newValueForKey, which looks the options up again
 * each time. Three hashes keyed by binding name share this state: the options, the main observers
 * and the observers that feed single options. Because binding starts by unbinding the same name,
 * options must be bound after their binding, or they are dropped.
 */
#include "utilities/CVNBindingManager.h"

#include "platform/foundation/Bindings.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ValueTransformer.h"

#include <QDebug>

using namespace platform;

namespace {
// An invalid value and the null object both read "(null)". Types without a string conversion go
// through QDebug, whose temporary ends with its statement, so the text is complete when it is
// returned.
QString describe(const QVariant& value) {
    if (!value.isValid() || isNullValue(value))
        return QStringLiteral("(null)");
    if (value.canConvert<QString>())
        return value.toString();
    QString text;
    QDebug(&text).noquote().nospace() << value;
    return text;
}
} // namespace

const ClassInfo& CVNBindingManager::staticClassInfo() {
    static const ClassInfo info(QStringLiteral("CVNBindingManager"), &Object::staticClassInfo());
    return info;
}

CVNBindingManager::Ptr CVNBindingManager::bindingManagerForParent(QObject* parent, const QStringList& keys,
                                                                  ValidateBlock validateBlock, SetBlock setBlock) {
    return std::make_shared<CVNBindingManager>(parent, keys, std::move(validateBlock), std::move(setBlock));
}

CVNBindingManager::CVNBindingManager(QObject* parent, const QStringList& keys, ValidateBlock validateBlock,
                                     SetBlock setBlock)
    : m_parent(parent), m_validateBlock(std::move(validateBlock)), m_setBlock(std::move(setBlock)) {
    // Repeated keys are dropped and the first position kept: a, b, a becomes a, b.
    for (const QString& k : keys)
        if (!m_bindingKeys.contains(k))
            m_bindingKeys.append(k);
}

CVNBindingManager::~CVNBindingManager() { unbindAll(); }

// Returns false just for a name outside the key list. True means the name is known, even when no
// observer could be made and the binding's info was taken out again.
bool CVNBindingManager::bind(const QString& binding, const ObjectPtr& object, const QString& keyPath,
                             const QVariantMap& options) {
    if (!m_bindingKeys.contains(binding))
        return false;
    const QString name = m_bindingKeys.at(m_bindingKeys.indexOf(binding));
    // Rebinding replaces: the old observer must stop first, or both would go on feeding the same
    // control value.
    unbind(name);

    QVariantMap info = options;
    info.insert(kObservedKeyPathKey, keyPath);
    info.insert(kObservedObjectKey, QVariant::fromValue(object));
    // Stored before the observation starts, because the initial report runs newValueForKey, which
    // takes placeholders and transformer from here.
    bindingInfo.insert(name, info);

    // Needs a manager already owned by a shared pointer, as bindingManagerForParent makes it; so
    // binding can't be done from the constructor.
    const ObjectPtr self = shared_from_this();
    // The observer holds the block and this manager holds the observer, so a strong pointer in the
    // block would close a cycle and the destructor would never run.
    std::weak_ptr<CVNBindingManager> weakSelf = std::static_pointer_cast<CVNBindingManager>(self);
    auto kvo = CVNKeyValueObserver::kvoWithObject(
        object, self, keyPath, KeyValueObservingOptionNew | KeyValueObservingOptionInitial,
        CVNKeyValueObserverBlockMethodCurrentThread, nullptr,
        [weakSelf, name, keyPath](const ObjectPtr&, const QString&, const ObjectPtr& observed,
                                  const KeyValueChange& change) {
            if (auto manager = weakSelf.lock())
                manager->newValueForKey(name, observed, keyPath, change);
        });
    if (!kvo) {
        bindingInfo.remove(name);
        return true;
    }
    // Entered before the observation starts, so that a set callback that unbinds during the
    // initial report finds the observer and can stop it.
    bindingKvos.insert(name, kvo);
    kvo->addObservation(); // the initial report pushes the current value into the control
    return true;
}

bool CVNBindingManager::unbind(const QString& binding) {
    if (!m_bindingKeys.contains(binding))
        return false;
    unbindAllOptionsForBinding(binding);
    if (auto kvo = bindingKvos.take(binding))
        kvo->removeObservation();
    bindingInfo.remove(binding);
    return true;
}

// Also runs from the destructor. By then the weak pointers in the blocks no longer lock, so a late
// report does nothing.
void CVNBindingManager::unbindAll() {
    for (const auto& kvo : std::as_const(bindingKvos))
        kvo->removeObservation();
    for (const auto& options : std::as_const(bindingOptionsBinds))
        for (const auto& kvo : options)
            kvo->removeObservation();
    bindingKvos.clear();
    bindingOptionsBinds.clear();
    bindingInfo.clear();
}

QVariantMap CVNBindingManager::infoForBinding(const QString& binding) const { return bindingInfo.value(binding); }

// A null pointer counts as no inherited bindings. Names aren't merged: inherited a, b with own b
// gives a, b, b.
QStringList CVNBindingManager::exposedBindingsWithSuperBindings(const QStringList* superBindings) const {
    QStringList out = superBindings ? *superBindings : QStringList();
    out += m_bindingKeys;
    return out;
}

// Changes just the stored option and pushes nothing to the control; the new value counts from the
// next report on. Ignored unless the binding is currently bound.
void CVNBindingManager::setObject(const QVariant& value, const QString& option, const QString& binding) {
    if (!value.isValid() || !m_bindingKeys.contains(binding) || !bindingInfo.contains(binding))
        return;
    bindingInfo[binding].insert(option, value);
}

void CVNBindingManager::bindOption(const QString& option, const QString& binding, const ObjectPtr& object,
                                   const QString& keyPath, const QVariantMap&) {
    if (!m_bindingKeys.contains(binding))
        return;
    // One observer per option of a binding, so an earlier one is stopped before it is replaced.
    unbindOption(option, binding);
    const ObjectPtr self = shared_from_this();
    std::weak_ptr<CVNBindingManager> weakSelf = std::static_pointer_cast<CVNBindingManager>(self);
    // An option takes the observed object itself; no control binds options yet, so nothing reads more.
    auto kvo = CVNKeyValueObserver::addKvoWithObject(
        object, self, keyPath, KeyValueObservingOptionNew | KeyValueObservingOptionInitial,
        CVNKeyValueObserverBlockMethodCurrentThread, nullptr,
        [weakSelf, option, binding](const ObjectPtr&, const QString&, const ObjectPtr& observed,
                                    const KeyValueChange&) {
            if (auto manager = weakSelf.lock())
                manager->setObject(QVariant::fromValue(observed), option, binding);
        });
    if (kvo)
        bindingOptionsBinds[binding].insert(option, kvo);
}

void CVNBindingManager::unbindOption(const QString& option, const QString& binding) {
    auto it = bindingOptionsBinds.find(binding);
    if (it == bindingOptionsBinds.end())
        return;
    if (auto kvo = it.value().take(option))
        kvo->removeObservation();
    // Drops the inner hash with its last option, so no empty entry stays behind for the binding.
    if (it.value().isEmpty())
        bindingOptionsBinds.erase(it);
}

void CVNBindingManager::unbindAllOptionsForBinding(const QString& binding) {
    for (const auto& kvo : bindingOptionsBinds.take(binding))
        kvo->removeObservation();
}

// Passes a report through marker handling, placeholder or transformer, validation and the set
// callback, in that order. Each early return leaves the control showing its former value.
void CVNBindingManager::newValueForKey(const QString& binding, const ObjectPtr& object, const QString& keyPath,
                                       const KeyValueChange& change) {
    const QVariantMap info = bindingInfo.value(binding);
    QVariant value = change.newValue;
    // These two markers end the report when they come in the change itself. Their placeholders
    // further down are reached when the marker comes from reading the key path instead.
    if (isSelectionMarker(value, SelectionMarker::MultipleValues) ||
        isSelectionMarker(value, SelectionMarker::NotApplicable))
        return;
    // A change without a value is not taken as null yet: the object is asked for its current
    // value. If that reads 5, the control gets 5.
    if (isNilOrNull(value) && object)
        value = object->valueForKeyPath(keyPath);

    if (isSelectionMarker(value, SelectionMarker::NotApplicable)) {
        value = info.value(kNotApplicablePlaceholderBindingOption);
    } else if (isSelectionMarker(value, SelectionMarker::NoSelection)) {
        value = info.value(kNoSelectionPlaceholderBindingOption);
    } else if (isSelectionMarker(value, SelectionMarker::MultipleValues)) {
        value = info.value(kMultipleValuesPlaceholderBindingOption);
    } else {
        // The null object is folded into the invalid value, so that one test covers both for the
        // null placeholder. A placeholder skips the transformer; without one, the transformer
        // receives the invalid value.
        if (isNullValue(value))
            value = QVariant();
        if (!value.isValid() && info.contains(kNullPlaceholderBindingOption)) {
            value = info.value(kNullPlaceholderBindingOption);
        } else {
            // A transformer object in the options wins over a transformer name.
            ValueTransformerPtr transformer = info.value(kValueTransformerBindingOption).value<ValueTransformerPtr>();
            if (!transformer && info.contains(kValueTransformerNameBindingOption))
                transformer =
                    ValueTransformer::valueTransformerForName(info.value(kValueTransformerNameBindingOption).toString());
            if (transformer)
                value = transformer->transformedValue(value);
        }
    }

    // The value goes in by reference, so validation may correct it, and the set callback then gets
    // the corrected one.
    if (m_validateBlock) {
        QString error;
        if (!m_validateBlock(m_parent, binding, value, error)) {
            CVNSystemLog(QStringLiteral("Error during valiation of key '%1' for value: '%2': %3")
                             .arg(binding, describe(value), error));
            return;
        }
    }
    if (m_setBlock)
        m_setBlock(m_parent, binding, value);
}
