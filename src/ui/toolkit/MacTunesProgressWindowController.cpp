/*
 * Shows a progress sheet that keeps itself alive: presentProgressWindowFromWindow builds the
 * controller, which holds itself through m_keepAlive until endSheet lets go. Progress arrives by
 * key-value observing, hops to the main queue and reaches progressChanged. Two things lead to
 * asking the still-running block whether to end: a fraction of 1 or more, and a timer started when
 * the window loads. Cancel, completion and the timer all finish in endSheet, whose m_ended flag
 * makes later calls and late progress do nothing.
 */
#include "ui/toolkit/MacTunesProgressWindowController.h"

#include "platform/appkit/Sheet.h"
#include "platform/foundation/DispatchQueue.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The bar counts in thousandths, so a fraction of 0.25 is shown as 250.
constexpr int kBarSteps = 1000;
constexpr double kStillRunningInterval = 1.0;
// Weak, so remembering the sheet does not prolong its life; a later sheet replaces an earlier one
// here.
std::weak_ptr<MacTunesProgressWindowController>& currentSheet() {
    static std::weak_ptr<MacTunesProgressWindowController> sheet;
    return sheet;
}
} // namespace

const platform::ClassInfo& MacTunesProgressWindowController::staticClassInfo() {
    static const platform::ClassInfo info = platform::ClassInfoBuilder<MacTunesProgressWindowController>(
                                                QStringLiteral("MacTunesProgressWindowController"),
                                                platform::Object::staticClassInfo())
                                                .build();
    return info;
}

MacTunesProgressWindowController::MacTunesProgressWindowController() = default;

MacTunesProgressWindowController::~MacTunesProgressWindowController() {
    if (m_stillRunningTimer)
        m_stillRunningTimer->invalidate();
}

MacTunesProgressWindowController::Ptr MacTunesProgressWindowController::current() { return currentSheet().lock(); }

void MacTunesProgressWindowController::presentProgressWindowFromWindow(
    appkit::Window* window, const QString& title, const platform::ObjectPtr& progressObject,
    const QString& progressKeyPath, double delay, StillRunningBlock stillRunningBlock, Block presentationBlock,
    Block cancelBlock, Block cleanupBlock) {
    // Waiting needs a way to ask afterwards, so a delay without a still-running block shows the
    // sheet at once. The retry passes a delay of 0 and so goes past this branch. If the work has
    // ended by then, no controller is made and neither the cancel nor the cleanup block runs.
    if (delay > 0 && stillRunningBlock) {
        // The window may be destroyed during the wait; the guard then reads null and the retry
        // returns at the window test.
        QPointer<appkit::Window> guard(window);
        appkit::RunLoopClock::main().after(delay, [=] {
            // An operation that has ended by now never shows a sheet.
            if (stillRunningBlock(nullptr))
                presentProgressWindowFromWindow(guard.data(), title, progressObject, progressKeyPath, 0,
                                                stillRunningBlock, presentationBlock, cancelBlock, cleanupBlock);
        });
        return;
    }
    if (!window)
        return;
    // Windows queue their sheets: one begun while another shows waits its turn.
    auto controller = std::make_shared<MacTunesProgressWindowController>();
    // This cycle keeps the controller alive once the local pointer goes; endSheet breaks it.
    controller->m_keepAlive = controller;
    controller->m_parentWindow = window;
    controller->m_cancelBlock = std::move(cancelBlock);
    controller->m_stillRunningBlock = std::move(stillRunningBlock);
    controller->m_cleanupBlock = std::move(cleanupBlock);
    // Must come before the title is set, because setProgressTitle writes to the label only if it
    // exists.
    controller->window(); // loads: the still-running check starts
    controller->setProgressObject(progressObject, progressKeyPath);
    controller->setProgressTitle(title);
    if (presentationBlock)
        presentationBlock(*controller);
    currentSheet() = controller;
    // Closing the sheet or Escape is its cancel button.
    std::weak_ptr<MacTunesProgressWindowController> weak = controller;
    appkit::Sheets::beginSheet(window, controller->window(), {}, [weak] {
        if (auto c = weak.lock())
            c->cancelButtonPressed();
    });
}

appkit::Window* MacTunesProgressWindowController::loadWindow() {
    auto* w = new appkit::Window(nullptr, Qt::Sheet | Qt::Dialog);
    w->setObjectName(QStringLiteral("MacTunesProgressWindowController"));
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    m_titleLabel = new QLabel(w);
    QFont bold = m_titleLabel->font();
    bold.setBold(true);
    m_titleLabel->setFont(bold);
    m_progressIndicator = new QProgressBar(w);
    m_progressIndicator->setRange(0, kBarSteps);
    m_progressIndicator->setValue(0);
    m_progressIndicator->setTextVisible(false);
    m_cancelButton = new QPushButton(QObject::tr("Cancel"), w);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_cancelButton);
    layout->addWidget(m_titleLabel);
    layout->addWidget(m_progressIndicator);
    layout->addLayout(row);
    w->setMinimumWidth(400);
    // The window is the connection's context, so the connection goes with it.
    QObject::connect(m_cancelButton, &QPushButton::clicked, w, [this] { cancelButtonPressed(); });
    return w;
}

void MacTunesProgressWindowController::windowDidLoad() { startStillRunningCheck(); }

void MacTunesProgressWindowController::setProgressTitle(const QString& title) {
    m_progressTitle = title;
    if (m_titleLabel)
        m_titleLabel->setText(title);
}

// Read back from the bar, hence rounded to thousandths: 0.1234 comes back as 0.123. Without a bar
// the answer is 0.
double MacTunesProgressWindowController::progressValue() const {
    return m_progressIndicator ? double(m_progressIndicator->value()) / kBarSteps : 0.0;
}

// No block counts as not running, so the first timer check or a full fraction then ends the sheet.
bool MacTunesProgressWindowController::stillRunning() { return m_stillRunningBlock && m_stillRunningBlock(this); }

void MacTunesProgressWindowController::setProgressObject(const platform::ObjectPtr& object, const QString& keyPath) {
    if (object == m_progressObject && keyPath == m_progressKeyPath)
        return;
    // The old observer goes before the new pair is stored; a null object or an empty path then
    // leaves nothing observed.
    m_progressKvo.reset();
    m_progressObject = object;
    m_progressKeyPath = keyPath;
    if (!object || keyPath.isEmpty())
        return;
    std::weak_ptr<MacTunesProgressWindowController> weak =
        std::static_pointer_cast<MacTunesProgressWindowController>(shared_from_this());
    // Any thread: only the number crosses to the main queue.
    m_progressKvo = CVNKeyValueObserver::addKvoWithObject(
        object, shared_from_this(), keyPath, platform::KeyValueObservingOptionNew | platform::KeyValueObservingOptionInitial,
        CVNKeyValueObserverBlockMethodCurrentThread, nullptr,
        [weak](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
               const platform::KeyValueChange& change) {
            // A string such as "0.5" would convert to a number, so that type is refused
            // separately.
            const QVariant v = change.newValue;
            bool ok = false;
            const double value = v.toDouble(&ok);
            if (platform::isNilOrNull(v) || !ok || v.typeId() == QMetaType::QString)
                return; // not a number: the bar keeps its value
            platform::DispatchQueue::main()->async([weak, value] {
                if (auto c = weak.lock())
                    c->progressChanged(value);
            });
        });
}

// Decides on the value, not on the bar: 0.9996 rounds to a full bar of 1000 but does not end the
// sheet. Negative values show as 0. The value is kept because stillRunningTimerExpired reads it
// later.
void MacTunesProgressWindowController::progressChanged(double value) {
    if (m_ended)
        return;
    m_lastProgress = value;
    if (value < 1.0) {
        if (m_progressIndicator)
            m_progressIndicator->setValue(int(std::lround(std::max(0.0, value) * kBarSteps)));
        return;
    }
    if (stillRunning()) {
        if (m_progressIndicator)
            m_progressIndicator->setValue(kBarSteps);
        // Full but still running: keep asking until the work says it has stopped, so the sheet cannot hang.
        if (!m_stillRunningTimer)
            startStillRunningCheck();
        return;
    }
    if (m_stillRunningTimer) {
        m_stillRunningTimer->invalidate();
        m_stillRunningTimer.reset();
    }
    endSheet();
}

// Cancels a pending check before arming a new one, so at most one is waiting.
void MacTunesProgressWindowController::startStillRunningCheck() {
    if (m_stillRunningTimer)
        m_stillRunningTimer->invalidate();
    std::weak_ptr<MacTunesProgressWindowController> weak =
        std::static_pointer_cast<MacTunesProgressWindowController>(shared_from_this());
    m_stillRunningTimer = appkit::RunLoopClock::main().schedule(kStillRunningInterval, [weak] {
        if (auto c = weak.lock())
            c->stillRunningTimerExpired();
    });
}

void MacTunesProgressWindowController::stillRunningTimerExpired() {
    m_stillRunningTimer.reset();
    if (m_ended)
        return;
    if (!stillRunning()) {
        endSheet();
        return;
    }
    // Below 1 no further check is armed; progressChanged starts one again if the fraction fills
    // while the work goes on.
    if (m_lastProgress >= 1.0)
        startStillRunningCheck();
}

void MacTunesProgressWindowController::cancelButtonPressed() {
    if (m_ended)
        return;
    // The cancel block runs while the sheet is still up. If it calls endSheet itself, the call
    // below does nothing.
    if (m_cancelBlock)
        m_cancelBlock(*this);
    endSheet();
}

void MacTunesProgressWindowController::endSheet() {
    if (m_ended)
        return;
    // Set before the cleanup block runs, so a block that calls back into endSheet or
    // cancelButtonPressed returns at once.
    m_ended = true;
    auto keep = m_keepAlive; // lives until this call returns
    m_keepAlive.reset();
    if (m_cleanupBlock)
        m_cleanupBlock(*this);
    if (m_stillRunningTimer) {
        m_stillRunningTimer->invalidate();
        m_stillRunningTimer.reset();
    }
    m_progressKvo.reset();
    if (isWindowLoaded())
        appkit::Sheets::endSheet(window(), 0);
    // The window goes on a later turn, not inside the cancel button's click.
    if (isWindowLoaded()) {
        // Detached first, so the controller keeps no pointer to a window that is waiting to be
        // deleted.
        appkit::Window* w = window();
        setWindow(nullptr);
        w->deleteLater();
    }
    // The queued block carries a reference into a later turn, so a caller still inside this
    // object, such as cancelButtonPressed, can return before the destructor runs.
    platform::DispatchQueue::main()->async([keep] {});
}

QProgressBar* MacTunesProgressWindowController::progressIndicator() const { return m_progressIndicator.data(); }
