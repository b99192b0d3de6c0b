#pragma once

#include "FuzzSupport.h"
#include "platform/foundation/PropertyList.h"

namespace fuzz {

// Whatever the reader accepts, both writers write or refuse with an error, and the reader takes back.
inline void plistRoundTrip(const QByteArray& input) {
    using namespace platform;
    Error error;
    // A small tree bound keeps each run short; the bound itself is what is tested for lists that share objects.
    PropertyListLimits limits;
    limits.maxValues = 100000;
    const auto value = plist::read(input, &error, limits);
    if (!value)
        return;
    for (PropertyListFormat format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
        const auto written = plist::write(*value, format, &error);
        if (written && !plist::read(*written, &error))
            broken("a written property list does not read back");
    }
}

} // namespace fuzz
