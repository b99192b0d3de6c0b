/*
 * Defines the playback interface's destructor and the controller's class record, built on first
 * use.
 */
#include "media-library/CVNIMusicPlayerController.h"

CVNIMediaPlayback::~CVNIMediaPlayback() = default;

const platform::ClassInfo& CVNIMusicPlayerController::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("CVNIMusicPlayerController"), &Object::staticClassInfo());
    return info;
}
