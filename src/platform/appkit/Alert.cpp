/*
 * Builds a message box from an icon, two texts, an optional accessory view, an optional checkbox
 * and a row of buttons, and shows it as a sheet on a window or as an application-modal dialog.
 * Neither way waits: the answer comes later as a return code passed to the completion. Clicks,
 * keys and closing meet in endWithReturnCode, where the first answer wins and later ones are
 * dropped. Buttons are numbered in the order they are added, and that order also decides the
 * default and the cancel button.
 */
#include "platform/appkit/Alert.h"

#include "platform/appkit/Sheet.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/Log.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QStyle>
#include <QVBoxLayout>

namespace appkit {

Alert::Alert(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("cvnAlert"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 16);
    outer->setSpacing(16);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    outer->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    outer->addLayout(column, 1);
    m_message = new QLabel(this);
    QFont bold = m_message->font();
    bold.setBold(true);
    m_message->setFont(bold);
    m_message->setWordWrap(true);
    m_informative = new QLabel(this);
    m_informative->setWordWrap(true);
    m_accessoryHolder = new QWidget(this);
    auto* accessoryLayout = new QVBoxLayout(m_accessoryHolder);
    accessoryLayout->setContentsMargins(0, 0, 0, 0);
    // Hidden until a view is set, so the empty holder takes no room in the column.
    m_accessoryHolder->hide();
    m_suppression = new QCheckBox(tr("Do not show this message again"), this);
    m_suppression->hide();
    m_buttonRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_buttonRow);
    row->setContentsMargins(0, 8, 0, 0);
    // The stretch stays first in the row and pushes the buttons to the right edge.
    row->addStretch(1);
    column->addWidget(m_message);
    column->addWidget(m_informative);
    column->addWidget(m_accessoryHolder);
    column->addWidget(m_suppression);
    column->addWidget(m_buttonRow);
    setMinimumWidth(420);
}

Alert::~Alert() = default;

void Alert::setMessageText(const QString& text) {
    m_message->setText(text);
}
QString Alert::messageText() const {
    return m_message->text();
}
void Alert::setInformativeText(const QString& text) {
    m_informative->setText(text);
    // An empty text hides the label, so it leaves no gap under the message.
    m_informative->setVisible(!text.isEmpty());
}
QString Alert::informativeText() const {
    return m_informative->text();
}

QPushButton* Alert::addButtonWithTitle(const QString& title) {
    auto* button = new QPushButton(title, m_buttonRow);
    // The code is fixed by the order of adding: the second button gives kFirstButtonReturn + 1,
    // wherever layoutButtons places it.
    const int code = kFirstButtonReturn + int(m_buttons.size());
    m_buttons.append(button);
    connect(button, &QPushButton::clicked, this, [this, code] { endWithReturnCode(code); });
    if (m_buttons.size() == 1) {
        button->setDefault(true);
        button->setAutoDefault(true);
    }
    layoutButtons();
    return button;
}

void Alert::layoutButtons() {
    // The default button sits rightmost, the others leftwards in the order they were added.
    auto* row = static_cast<QHBoxLayout*>(m_buttonRow->layout());
    // Taking a widget out of the layout does not delete it. Added as OK, Cancel, Help, the buttons
    // end up as Help, Cancel, OK from left to right.
    for (QPushButton* b : m_buttons)
        row->removeWidget(b);
    for (auto it = m_buttons.crbegin(); it != m_buttons.crend(); ++it)
        row->addWidget(*it);
}

int Alert::returnCodeOfButton(const QPushButton* button) const {
    const qsizetype i = m_buttons.indexOf(const_cast<QPushButton*>(button));
    // Gives 0 for a button that is not in this alert.
    return i < 0 ? 0 : kFirstButtonReturn + int(i);
}

void Alert::setAccessoryView(QWidget* view) {
    if (m_accessory)
        m_accessory->deleteLater();
    m_accessory = view;
    if (view) {
        // The holder becomes the parent and so owns the view; a later call deletes it, and null
        // just removes it and hides the holder.
        view->setParent(m_accessoryHolder);
        m_accessoryHolder->layout()->addWidget(view);
    }
    m_accessoryHolder->setVisible(view != nullptr);
}

void Alert::setShowsSuppressionButton(bool shows) {
    m_suppression->setVisible(shows);
}
bool Alert::showsSuppressionButton() const {
    // Asks isHidden because isVisible would be false for as long as the alert itself is not on
    // screen.
    return !m_suppression->isHidden();
}

void Alert::beginSheetModalForWindow(Window* window, std::function<void(int)> completion) {
    if (m_buttons.isEmpty())
        addButtonWithTitle(tr("OK"));
    m_completion = std::move(completion);
    // Reset for each showing, so the same alert can be used again.
    m_ended = false;
    if (window) {
        m_asSheet = true;
        // The first callback passes the sheet's code to the completion; the second lets Sheets end
        // the alert as its cancel button would.
        Sheets::beginSheet(
            window, this,
            [this](int code) {
                // Moved out before it runs, so the completion may itself begin the alert again
                // with a new one.
                if (auto done = std::move(m_completion))
                    done(code);
            },
            [this] { endWithReturnCode(cancelReturnCode()); });
        // Without a window manager a sheet shown while another program holds the focus never gets the keys;
        // whoever drives the window from outside clicks the button instead, as a person would.
        if (isVisible() && !m_buttons.isEmpty()) {
            const QPoint at = m_buttons.first()->mapToGlobal(m_buttons.first()->rect().center());
            CVNTrace(QStringLiteral("Alert \"%1\" default button at %2,%3").arg(objectName()).arg(at.x()).arg(at.y()));
        }
        return;
    }
    m_asSheet = false;
    setWindowFlags(Qt::Dialog);
    // The modality has to be set before show to take effect; show returns at once while input to
    // the other windows is blocked.
    setWindowModality(Qt::ApplicationModal);
    show();
}

void Alert::endWithReturnCode(int returnCode) {
    if (m_ended)
        return;
    // Set before the alert is taken down, so a close or key event arriving meanwhile cannot end it
    // twice.
    m_ended = true;
    if (m_asSheet) {
        // The completion is not called here; it runs through the callback given to beginSheet.
        Sheets::endSheet(this, returnCode);
        return;
    }
    hide();
    if (auto done = std::move(m_completion))
        done(returnCode);
}

int Alert::cancelReturnCode() const {
    if (m_cancelCode)
        return m_cancelCode;
    // Without a code of its own, cancel means the button added last: the third of three, or the
    // sole one.
    return m_buttons.isEmpty() ? kFirstButtonReturn : kFirstButtonReturn + int(m_buttons.size()) - 1;
}

bool Alert::event(QEvent* event) {
    // Whoever drives the window from outside waits for this before typing into the alert.
    if (event->type() == QEvent::WindowActivate)
        CVNTrace(QStringLiteral("Alert \"%1\" became key").arg(objectName()));
    return QWidget::event(event);
}

void Alert::keyPressEvent(QKeyEvent* event) {
    // A plain QWidget lacks QDialog's handling of the default button, so Return is matched to the
    // first button here.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !m_buttons.isEmpty()) {
        endWithReturnCode(kFirstButtonReturn);
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        endWithReturnCode(cancelReturnCode());
        return;
    }
    QWidget::keyPressEvent(event);
}

// Closed by its close button or the window manager: ends as its cancel button does, so the completion runs.
void Alert::closeEvent(QCloseEvent* event) {
    if (!m_ended && isVisible()) {
        // Refuses Qt's own close, since ending the alert takes it down; once it has ended, a close
        // goes through as usual.
        event->ignore();
        endWithReturnCode(cancelReturnCode());
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace appkit
