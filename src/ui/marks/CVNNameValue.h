/*
 * Holds a text and a variant as a pair whose setters report changes under the keys that
 * staticClassInfo registers, so a renamed key must change in both places.
 */
#pragma once

#include "platform/foundation/Object.h"

#include <QString>
#include <QVariant>

// One name and value cell of a row's Morphcue summary.
class CVNNameValue : public platform::Object {
    VELLORA_OBJECT(CVNNameValue)
public:
    QString name() const { return m_name; }
    void setName(const QString& name) { setValueNotifying(m_name, name, QStringLiteral("name")); }
    QVariant value() const { return m_value; }
    void setValue(const QVariant& value) { setValueNotifying(m_value, value, QStringLiteral("value")); }

private:
    QString m_name;
    QVariant m_value;
};
