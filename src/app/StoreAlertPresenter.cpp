/*
 * Shows an alert without blocking the caller and reports the chosen button by its index in the
 * given list. The box is built in a block on the main queue, so showAlert returns before it
 * exists.
 */
#include "app/StoreAlertPresenter.h"

#include "platform/foundation/DispatchQueue.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

void StoreAlertPresenter::showAlert(const QString& title, const QString& message, const QStringList& buttons,
                                    Completion completion) {
    platform::DispatchQueue::main()->async([title, message, buttons, completion = std::move(completion)] {
        auto* box =
            new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::NoButton, QApplication::activeWindow());
        box->setAttribute(Qt::WA_DeleteOnClose);
        QList<QAbstractButton*> made;
        for (const QString& text : buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : buttons)
            made.append(box->addButton(text, QMessageBox::AcceptRole));
        QObject::connect(box, &QMessageBox::buttonClicked, box, [made, completion](QAbstractButton* clicked) {
            // The index is found by button, not by text, so equal titles stay distinct. Without
            // given buttons, "OK" reports 0.
            if (completion)
                completion(int(made.indexOf(clicked)));
        });
        box->open();
    });
}
