#pragma once

#include "store/CVNStoreServices.h"

// The store's alerts as message boxes over the main window (or alone before it is shown). Window-modal sheets
// come with the alert view of the application shell; until then a plain message box does the job.
class StoreAlertPresenter : public CVNStoreAlertPresenter {
public:
    void showAlert(const QString& title, const QString& message, const QStringList& buttons,
                   Completion completion) override;
};
