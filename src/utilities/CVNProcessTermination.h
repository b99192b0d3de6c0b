#pragma once

#include <QString>

// Sudden and automatic termination of the process, disabled and enabled in nested pairs with a reason. The
// application shell asks isTerminationDisabled() before it ends the process on its own.
namespace CVNProcessTermination {

void disableTerminationWithReason(const QString& reason);
void enableTerminationWithReason(const QString& reason);
bool isTerminationDisabled();
// Pairs still open for the reason.
int disabledCount(const QString& reason);
// Every disable call so far (for checks that a path guarded itself).
quint64 disableCallCount();

} // namespace CVNProcessTermination
