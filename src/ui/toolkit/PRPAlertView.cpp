/*
 * Shows an alert as a sheet and runs the block that belongs to the pressed button. The
 * showWithTitle overloads all lead to the one that takes options; it has initForNSAlert fill the
 * alert and a table from return code to block, then begins the sheet. When the sheet ends,
 * processReturnCode looks the code up and calls the block with the view. The default window and
 * the last alert are shared by all callers and held in QPointers, which read null once their
 * object is destroyed.
 */
#include "ui/toolkit/PRPAlertView.h"

#include "platform/appkit/Alert.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/DispatchQueue.h"

#include <QLineEdit>

namespace {
QPointer<appkit::Window>& defaultWindow() {
    static QPointer<appkit::Window> window;
    return window;
}
QPointer<appkit::Alert>& lastShown() {
    static QPointer<appkit::Alert> alert;
    return alert;
}
} // namespace

// Falls back to the main window when no default was set or the one set has been destroyed.
appkit::Window* PRPAlertView::defaultFromWindow() {
    return defaultWindow() ? defaultWindow().data() : appkit::Window::mainWindow();
}

void PRPAlertView::setDefaultFromWindow(appkit::Window* window) { defaultWindow() = window; }

appkit::Alert* PRPAlertView::lastAlert() { return lastShown().data(); }

std::shared_ptr<PRPAlertView> PRPAlertView::initForNSAlert(appkit::Alert* alert, const QString& title,
                                                           const QString& message, const QVariantMap& options,
                                                           const QString& cancelTitle, Block cancelBlock,
                                                           const ButtonList& otherButtonsAndBlocks) {
    auto view = std::make_shared<PRPAlertView>();
    alert->setMessageText(title);
    alert->setInformativeText(message);
    // The codes must move in step with the buttons as they are added. With others Delete and Keep
    // and the cancel title Cancel, Delete gets the first code, Cancel the next and Keep the one
    // after.
    int code = appkit::Alert::kFirstButtonReturn;
    bool cancelAdded = false;
    std::map<int, Block> table;
    for (const ButtonEntry& entry : otherButtonsAndBlocks) {
        if (entry.empty())
            continue; // no button, and the numbering does not move
        for (const auto& [buttonTitle, block] : entry) {
            alert->addButtonWithTitle(buttonTitle);
            if (block)
                table[code] = block;
        }
        ++code;
        // The cancel button comes second, right after the default button.
        if (!cancelAdded && !cancelTitle.isNull()) {
            alert->addButtonWithTitle(cancelTitle);
            if (cancelBlock)
                table[code] = cancelBlock;
            alert->setCancelReturnCode(code);
            ++code;
            cancelAdded = true;
        }
    }
    // Reached without a cancel button when there are no other buttons or the cancel title is null.
    // A null title becomes OK, so the alert still gets a cancel button, placed last. An empty but
    // non-null title is used as it stands.
    if (!cancelAdded) {
        alert->addButtonWithTitle(cancelTitle.isNull() ? QObject::tr("OK") : cancelTitle);
        if (cancelBlock)
            table[code] = cancelBlock;
        alert->setCancelReturnCode(code);
    }
    view->m_buttonsAndBlocks = std::move(table);

    if (options.contains(kPRPAlertViewOptionTextForInputKey)) {
        // Stored at once, so a field the user leaves untouched still reports its initial text.
        view->m_textForInput = options.value(kPRPAlertViewOptionTextForInputKey).toString();
        auto* field = new QLineEdit;
        field->setFixedSize(200, 21);
        field->setText(view->m_textForInput);
        field->setEnabled(true);
        field->setReadOnly(false);
        field->setFrame(true);
        // Weak, so the field's connection does not keep the view alive.
        std::weak_ptr<PRPAlertView> weak = view;
        QObject::connect(field, &QLineEdit::textChanged, [weak](const QString& text) {
            if (auto v = weak.lock())
                v->m_textForInput = text;
        });
        alert->setAccessoryView(field);
    }
    // The key's presence brings up the box, whatever its value. A string replaces the box's text,
    // and another type leaves the text alone. A missing initial value reads as unchecked.
    if (options.contains(kPRPAlertViewOptionSuppressionTextKey)) {
        alert->setShowsSuppressionButton(true);
        const QVariant title = options.value(kPRPAlertViewOptionSuppressionTextKey);
        if (title.typeId() == QMetaType::QString)
            alert->suppressionButton()->setText(title.toString());
        alert->suppressionButton()->setChecked(options.value(kPRPAlertViewOptionSuppressionInitialValueKey).toBool());
    }
    return view;
}

void PRPAlertView::processReturnCode(int returnCode, appkit::Alert* alert) {
    // Read before the block is called, because the block asks the view for this state. A null
    // alert counts as unchecked.
    m_suppressionButtonChecked = alert && alert->showsSuppressionButton() && alert->suppressionButton()->isChecked();
    auto it = m_buttonsAndBlocks.find(returnCode);
    if (it != m_buttonsAndBlocks.end() && it->second)
        it->second(*this); // a button without a block only closes the sheet
}

void PRPAlertView::showWithTitle(const QString& title, const QString& message, const QVariantMap& options,
                                 const QString& cancelTitle, Block cancelBlock, const ButtonList& otherButtonsAndBlocks) {
    // The deleter defers the deletion to the event loop, so the last reference may go while the
    // alert is still handling an event.
    auto alert = std::shared_ptr<appkit::Alert>(new appkit::Alert, [](appkit::Alert* a) { a->deleteLater(); });
    auto view = initForNSAlert(alert.get(), title, message, options, cancelTitle, std::move(cancelBlock),
                               otherButtonsAndBlocks);
    // A missing option, or an object that is not an appkit::Window, gives null here and the
    // default window is used.
    appkit::Window* window = qobject_cast<appkit::Window*>(options.value(kPRPAlertViewOptionWindow).value<QObject*>());
    if (!window)
        window = defaultFromWindow();
    lastShown() = alert.get();
    // The handler holds the alert and the view until it has run; they go on a later turn, not inside the click.
    alert->beginSheetModalForWindow(window, [alert, view](int code) {
        view->processReturnCode(code, alert.get());
        platform::DispatchQueue::main()->async([alert, view] {});
    });
}

// The single button is passed as the cancel button without a block, so a null title shows OK.
void PRPAlertView::showWithTitle(const QString& title, const QString& message, const QString& buttonTitle) {
    showWithTitle(title, message, {}, buttonTitle, nullptr, {});
}

void PRPAlertView::showWithTitle(const QString& title, const QString& message, const QString& cancelTitle,
                                 Block cancelBlock, const QString& otherTitle, Block otherBlock) {
    showWithTitle(title, message, cancelTitle, std::move(cancelBlock), otherTitle, std::move(otherBlock), nullptr);
}

void PRPAlertView::showWithTitle(const QString& title, const QString& message, const QString& cancelTitle,
                                 Block cancelBlock, const QString& otherTitle, Block otherBlock,
                                 appkit::Window* fromWindow) {
    ButtonList others;
    // A null title leaves the cancel button alone on the alert. Otherwise the other button comes
    // first and is the default one.
    if (!otherTitle.isNull())
        others.push_back({{otherTitle, std::move(otherBlock)}});
    QVariantMap options;
    // Stored as a QObject pointer because the reader takes that type out of the variant before
    // casting it.
    if (fromWindow)
        options.insert(kPRPAlertViewOptionWindow, QVariant::fromValue<QObject*>(fromWindow));
    showWithTitle(title, message, options, cancelTitle, std::move(cancelBlock), others);
}

void PRPAlertView::showWithTitle(const QString& title, const QString& message, const QString& cancelTitle,
                                 Block cancelBlock, const ButtonList& otherButtonsAndBlocks) {
    showWithTitle(title, message, {}, cancelTitle, std::move(cancelBlock), otherButtonsAndBlocks);
}
