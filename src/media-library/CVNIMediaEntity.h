#pragma once

#include "platform/foundation/Object.h"

#include <QStringList>
#include <functional>

// The common base of items and collections: any property by its key.
class CVNIMediaEntity : public platform::Object {
    VELLORA_OBJECT(CVNIMediaEntity)
public:
    static bool canFilterByProperty(const QString&) { return false; }
    // The value of the getter whose name is the key, or an invalid QVariant when there is none or it
    // answers nothing.
    QVariant valueForProperty(const QString& key) const;
    // Reports nothing; the block is never called.
    void enumerateValuesForProperties(const QStringList& keys,
                                      const std::function<void(const QString&, const QVariant&, bool*)>& block) const;
};
