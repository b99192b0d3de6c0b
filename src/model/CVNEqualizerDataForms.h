#pragma once

#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

namespace platform {
class ManagedObject;
}

// The dictionary forms of equalizer data records, which the equalizer model owns; it installs an
// implementation at start. Without one the records' plain attributes serve and filters are not read back.
class CVNEqualizerDataForms {
public:
    virtual ~CVNEqualizerDataForms() = default;
    virtual QVariantList equalizerFiltersAsPList(const platform::ManagedObject& equalizer) = 0;
    virtual void equalizerFiltersLoadFromPList(platform::ManagedObject& equalizer, const QVariant& array) = 0;
    virtual QVariantMap asDictionary(const platform::ManagedObject& equalizer) = 0;
    virtual void updateFromDictionary(platform::ManagedObject& equalizer, const QVariant& dictionary) = 0;

    static void setShared(const std::shared_ptr<CVNEqualizerDataForms>& forms);
    static std::shared_ptr<CVNEqualizerDataForms> shared();
};
