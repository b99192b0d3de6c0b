#pragma once

#include "utilities/CVNKeyValueObserver.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <functional>

// Model-to-control bindings for custom controls: a named binding follows a key path of another object and
// hands each new value, after placeholders, the value transformer and the control's validation, to the
// control's set callback. Writing back to the model stays with the control (see infoForBinding).
class CVNBindingManager : public platform::Object {
    VELLORA_OBJECT(CVNBindingManager)
public:
    // (control, binding name, value in and out, error text out) → accepted
    using ValidateBlock = std::function<bool(QObject* control, const QString& binding, QVariant& value, QString& error)>;
    using SetBlock = std::function<void(QObject* control, const QString& binding, const QVariant& value)>;
    using Ptr = std::shared_ptr<CVNBindingManager>;

    static Ptr bindingManagerForParent(QObject* parent, const QStringList& keys, ValidateBlock validateBlock,
                                       SetBlock setBlock);
    CVNBindingManager(QObject* parent, const QStringList& keys, ValidateBlock validateBlock, SetBlock setBlock);
    ~CVNBindingManager() override;

    bool bind(const QString& binding, const platform::ObjectPtr& object, const QString& keyPath,
              const QVariantMap& options);
    bool unbind(const QString& binding);
    void unbindAll();
    // Flat: the bind options plus the observed object and key path; empty when not bound.
    QVariantMap infoForBinding(const QString& binding) const;
    QStringList exposedBindingsWithSuperBindings(const QStringList* superBindings) const;

    void setObject(const QVariant& value, const QString& option, const QString& binding);
    void bindOption(const QString& option, const QString& binding, const platform::ObjectPtr& object,
                    const QString& keyPath, const QVariantMap& options);
    void unbindOption(const QString& option, const QString& binding);
    void unbindAllOptionsForBinding(const QString& binding);

    void newValueForKey(const QString& binding, const platform::ObjectPtr& object, const QString& keyPath,
                        const platform::KeyValueChange& change);

    QObject* parent() const { return m_parent; }
    const QStringList& bindingKeys() const { return m_bindingKeys; }

private:
    QPointer<QObject> m_parent;
    QStringList m_bindingKeys;
    ValidateBlock m_validateBlock;
    SetBlock m_setBlock;
    QHash<QString, QVariantMap> bindingInfo;
    QHash<QString, CVNKeyValueObserver::Ptr> bindingKvos;
    QHash<QString, QHash<QString, CVNKeyValueObserver::Ptr>> bindingOptionsBinds;
};
