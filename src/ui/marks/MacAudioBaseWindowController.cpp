#include "ui/marks/MacAudioBaseWindowController.h"

#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/toolkit/CVNViewEnhancements.h"
#include "ui/toolkit/MacAudioBaseViewController.h"
#include "utilities/CVNWidgetEnhancements.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

namespace {

// Return is the sheet's Done, Escape its Cancel (a field takes its own editing keys first).
class SheetWindow : public appkit::Window {
public:
    SheetWindow(std::function<void()> done, std::function<void()> cancel)
        : m_done(std::move(done)), m_cancel(std::move(cancel)) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            m_done();
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            m_cancel();
            return;
        }
        appkit::Window::keyPressEvent(event);
    }

private:
    std::function<void()> m_done, m_cancel;
};

} // namespace

MacAudioBaseWindowController::MacAudioBaseWindowController(QString interfaceName)
    : m_interfaceName(std::move(interfaceName)) {}

MacAudioBaseWindowController::~MacAudioBaseWindowController() {
    // Run as a sheet, the window hangs on the window it came down on, which would keep it hidden for as long as
    // it lives: the sheet's window goes with its controller. The pane inside goes first.
    m_pane.reset();
    if (isWindowLoaded()) {
        const QPointer<appkit::Window> w = window();
        setWindow(nullptr);
        delete w.data();
    }
}

std::shared_ptr<AudioPlaybackController> MacAudioBaseWindowController::audioPlaybackController() {
    if (!m_controller)
        m_controller = AudioPlaybackController::sharedAudioPlaybackController();
    return m_controller;
}

void MacAudioBaseWindowController::setAudioPlaybackController(
    const std::shared_ptr<AudioPlaybackController>& controller) {
    m_controller = controller;
}

appkit::Window* MacAudioBaseWindowController::loadWindow() {
    auto* window = new SheetWindow([this] { doneButtonPressed(); }, [this] { cancelButtonPressed(); });
    window->setObjectName(m_interfaceName);
    window->setAccessibleName(title());
    window->setWindowTitle(title());
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    auto* heading = new QLabel(title(), window);
    heading->setObjectName(QStringLiteral("titleLabel"));
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    buildContent(layout);
    auto* error = new QLabel(window);
    error->setObjectName(QStringLiteral("entryErrorLabel"));
    error->setWordWrap(true);
    error->hide();
    layout->addWidget(error);
    m_entryErrorLabel = error;
    for (auto* field : window->findChildren<CVNFormattedTextField*>()) {
        field->setKeepsRefusedEntry(true);
        QObject::connect(field, &CVNFormattedTextField::entryRefused, error,
                         [this, field](const QString& why) { showEntryError(field, why); });
        QObject::connect(field, &QLineEdit::textEdited, error, &QLabel::hide);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QObject::tr("Cancel"), window);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    auto* done = new QPushButton(QObject::tr("Done"), window);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setAccessibleName(QStringLiteral("Done"));
    done->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(done);
    layout->addLayout(buttons);
    QObject::connect(done, &QPushButton::clicked, window, [this] { doneButtonPressed(); });
    QObject::connect(cancel, &QPushButton::clicked, window, [this] { cancelButtonPressed(); });
    m_doneButton = done;
    m_cancelButton = cancel;
    window->setMinimumWidth(300);
    return window;
}

void MacAudioBaseWindowController::windowDidLoad() {
    if (m_containerView && m_pane)
        if (QWidget* view = m_pane->view())
            CVNViewEnhancements::addAutoLayoutSubview(m_containerView, view);
}

void MacAudioBaseWindowController::doneButtonPressed() {
    // The field being edited commits before the sheet ends; an entry it cannot read keeps the sheet, and the
    // field keeps the text for correction.
    if (appkit::Window* w = window()) {
        for (auto* field : w->findChildren<CVNFormattedTextField*>())
            if (!field->commitEditing())
                return;
        w->makeFirstResponder(nullptr);
    }
    m_endRequested = true;
    CVNWidget::stopModalSheet();
}

void MacAudioBaseWindowController::showEntryError(CVNFormattedTextField* field, const QString& why) {
    const QString text = field->text().trimmed();
    CVNLog(QStringLiteral("The sheet \"%1\" refused \"%2\": %3").arg(m_interfaceName, text, why));
    if (m_entryErrorLabel) {
        //: A typed entry a field could not read, and why.
        m_entryErrorLabel->setText(QObject::tr("“%1” is not a value here. %2").arg(text, why));
        m_entryErrorLabel->show();
    }
    field->setFocus();
    field->selectAll();
}

void MacAudioBaseWindowController::cancelButtonPressed() {
    m_endRequested = true;
    // An edit in progress is dropped, so that the focus leaving it does not commit it.
    if (appkit::Window* w = window())
        for (auto* field : w->findChildren<CVNFormattedTextField*>())
            field->abortEditing();
    CVNWidget::cancelModalSheet();
}

int MacAudioBaseWindowController::showWindowAsModalSheetFromWindow(QWidget* parent) {
    appkit::Window* w = window();
    CVNLog(QStringLiteral("Showing the sheet \"%1\"").arg(m_interfaceName));
    // Whoever drives the window from outside waits for this before typing into the sheet.
    const QString name = m_interfaceName;
    const QMetaObject::Connection keyed = QObject::connect(w, &appkit::Window::windowDidBecomeKey, w, [name] {
        CVNTrace(QStringLiteral("The sheet \"%1\" became key").arg(name));
    });
    m_running = true;
    m_endRequested = false;
    const int response = CVNWidget::showWindowAsModalSheetFromWindow(w, parent);
    m_running = false;
    QObject::disconnect(keyed);
    CVNLog(QStringLiteral("Closed the sheet \"%1\" (%2)")
               .arg(m_interfaceName,
                    response == CVNWidget::kModalResponseStop ? QStringLiteral("Done") : QStringLiteral("Cancel")));
    return response;
}
