#pragma once

#include "platform/foundation/DispatchQueue.h"

#include <QCoreApplication>

namespace eqtest {

// Lets the main queue take its later turns: everything queued so far, and what those blocks queue in turn.
inline void nextTurns() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    platform::DispatchQueue::drainMainQueue();
}

} // namespace eqtest
