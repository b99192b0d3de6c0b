/*
 * Builds the class record once, on first use, with Object as parent.
 */
#include "media-library/CVNINowPlayingInfoCenter.h"

const platform::ClassInfo& CVNINowPlayingInfoCenter::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("CVNINowPlayingInfoCenter"), &Object::staticClassInfo());
    return info;
}
