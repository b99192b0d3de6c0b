/*
 * Builds the section type's class record once, with Object as parent.
 */
#include "media-library/CVNIMediaQuerySection.h"

const platform::ClassInfo& CVNIMediaQuerySection::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("CVNIMediaQuerySection"), &Object::staticClassInfo());
    return info;
}
