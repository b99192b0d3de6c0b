/*
 * Keeps values in a map under free-form string keys and surrounds each write with change
 * notifications, counting writes per key.
 */
#pragma once

#include "platform/foundation/Object.h"

#include <QVariantMap>

// An observable stand-in for the playback controller and for marks: any key can be read, written and observed.
class WaveformFakeObject : public platform::Object {
    VELLORA_OBJECT(WaveformFakeObject)
public:
    // A key that was never set reads as the integer 0, not as an invalid QVariant.
    QVariant valueForKey(const QString& key) const override { return m_values.value(key, 0); }
    bool setValueForKey(const QVariant& value, const QString& key) override {
        // Counted before the notifications, so an observer they call already finds this write in
        // writes(). Writing an equal value also counts and notifies.
        ++m_writes[key];
        willChangeValueForKey(key);
        m_values.insert(key, value);
        didChangeValueForKey(key);
        return true;
    }
    void set(const QString& key, const QVariant& v) { setValueForKey(v, key); }
    int writes(const QString& key) const { return m_writes.value(key); }

private:
    QVariantMap m_values;
    QHash<QString, int> m_writes;
};

inline const platform::ClassInfo& WaveformFakeObject::staticClassInfo() {
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<WaveformFakeObject>("WaveformFakeObject", platform::Object::staticClassInfo())
            .build();
    return info;
}
