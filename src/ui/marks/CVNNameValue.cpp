/*
 * Registers both properties under their key names, so that generic code can reach them by name
 * through the same accessors that C++ callers use.
 */
#include "ui/marks/CVNNameValue.h"

const platform::ClassInfo& CVNNameValue::staticClassInfo() {
    static const platform::ClassInfo info = [] {
        platform::ClassInfoBuilder<CVNNameValue> b(QStringLiteral("CVNNameValue"), platform::Object::staticClassInfo());
        b.property(QStringLiteral("name"), &CVNNameValue::name, &CVNNameValue::setName)
            .property(QStringLiteral("value"), &CVNNameValue::value, &CVNNameValue::setValue);
        return b.build();
    }();
    return info;
}
