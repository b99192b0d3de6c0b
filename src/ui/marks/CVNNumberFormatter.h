#pragma once

#include "model/CVNRange.h"
#include "ui/marks/CVNFormatter.h"
#include "utilities/CVNBindingManager.h"

#include <QObject>
#include <functional>

// Plain numbers: display, editing and value blocks, an optional units suffix (with an optional "k" for
// thousands before it), a range that entries are clamped to and the value of an empty entry. "range",
// "valueDefault" and "unitsString" are bindable.
class CVNNumberFormatter : public QObject, public CVNFormatter {
    Q_OBJECT
public:
    using StringBlock = std::function<QString(const QVariant& number)>;
    using ValueBlock = std::function<QVariant(double value)>;

    explicit CVNNumberFormatter(QObject* parent = nullptr);
    ~CVNNumberFormatter() override;

    StringBlock stringForValueBlock() const { return m_stringForValueBlock; }
    void setStringForValueBlock(StringBlock block) { m_stringForValueBlock = std::move(block); }
    StringBlock editingStringForValueBlock() const { return m_editingStringForValueBlock; }
    void setEditingStringForValueBlock(StringBlock block) { m_editingStringForValueBlock = std::move(block); }
    ValueBlock valueForDoubleBlock() const { return m_valueForDoubleBlock; }
    void setValueForDoubleBlock(ValueBlock block) { m_valueForDoubleBlock = std::move(block); }

    QString unitsString() const { return m_unitsString; }
    void setUnitsString(const QString& units) { m_unitsString = units; }
    bool supportsKilo() const { return m_supportsKilo; }
    void setSupportsKilo(bool on) { m_supportsKilo = on; }
    // None reads as 0.
    QVariant valueDefault() const { return m_valueDefault; }
    void setValueDefault(const QVariant& value) { m_valueDefault = value; }
    CVNRange range() const { return m_range; }
    void setRange(const CVNRange& range) { m_range = range; }
    static CVNRange fullRange();
    bool rangeCheck() const { return m_rangeCheck; }
    void setRangeCheck(bool on) { m_rangeCheck = on; }

    QString stringForObjectValue(const QVariant& value) const override;
    QString editingStringForObjectValue(const QVariant& value) const override;
    bool getObjectValue(QVariant* value, const QString& text, QString* errorDescription) const override;

    virtual bool bind(const QString& binding, const platform::ObjectPtr& object, const QString& keyPath,
                      const QVariantMap& options = {});
    virtual bool unbind(const QString& binding);
    virtual QVariantMap infoForBinding(const QString& binding) const;
    virtual QStringList exposedBindings() const;
    // A bound or set value by key; none for "range" restores the full range.
    virtual void setValueForKey(const QVariant& value, const QString& key);
    virtual void setNilValueForKey(const QString& key);

    static QString noNumberErrorText();
    static QString trailingTextErrorText();

protected:
    // Runs once at the end of the base set-up; subclasses choose their parameter here.
    virtual void setup() {}
    // Subclasses call it from their constructor (the base cannot reach their override from its own).
    void runSetup() { setup(); }

private:
    StringBlock m_stringForValueBlock, m_editingStringForValueBlock;
    ValueBlock m_valueForDoubleBlock;
    QString m_unitsString;
    bool m_supportsKilo = false;
    QVariant m_valueDefault;
    CVNRange m_range;
    bool m_rangeCheck = false;
    CVNBindingManager::Ptr m_bindingManager;
};
