/*
 * Registers the makers of the main window's panes and of the about window, and supplies event
 * filters that trace where controls are drawn and which of them has the keyboard. Each filter is a
 * child of the widget it watches, so Qt deletes the two together. The filters return false for
 * each event, which lets the widget handle it as usual. Calling one of the logging functions twice
 * for the same widget adds a second filter and doubles its lines.
 */
#include "app/AppShellPanes.h"

#include "app/AppController.h"
#include "app/AppPanes.h"
#include "app/AppWindowControllers.h"
#include "app/MacBottomToolbarViewController.h"
#include "app/MacLyricsViewController.h"
#include "app/MacTopToolbarViewController.h"
#include "app/VelloraAboutWindowController.h"
#include "platform/foundation/Log.h"
#include "ui/toolkit/CVNPaneServices.h"
#include "ui/toolkit/VelloraMacButton.h"

#include <QAction>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QWidget>

namespace {
// Compares the control's centre on screen with the last one logged, so repaints in place stay
// silent. A resize around the same centre is silent too: a control at x 50 with width 100 and one
// at x 40 with width 120 both have their centre at x 99.
class PositionLogger : public QObject {
public:
    explicit PositionLogger(QWidget* control) : QObject(control) {}
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Paint)
            return false;
        // The cast holds because the filter is installed only on the QWidget given to the
        // constructor. Installing it on another kind of object would break this.
        auto* control = static_cast<QWidget*>(object);
        const QPoint center = control->mapToGlobal(control->rect().center());
        if (center != m_last) {
            m_last = center;
            CVNTrace(QStringLiteral("%1 shown at %2,%3 size %4x%5")
                       .arg(control->objectName())
                       .arg(center.x())
                       .arg(center.y())
                       .arg(control->width())
                       .arg(control->height()));
        }
        return false;
    }

private:
    QPoint m_last{-1, -1};
};

class ActivationLogger : public QObject {
public:
    ActivationLogger(QWidget* window, QString message) : QObject(window), m_message(std::move(message)) {}
    bool eventFilter(QObject* object, QEvent* event) override {
        // The parent is the watched window, so the test keeps the message to that window even if
        // the filter is also installed on another object.
        if (event->type() == QEvent::WindowActivate && object == parent())
            CVNTrace(m_message);
        return false;
    }

private:
    QString m_message;
};

// Reads the object name when focus arrives, so a name given after the filter was installed still
// appears in the trace.
class FocusInLogger : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::FocusIn)
            CVNTrace(QStringLiteral("The %1 has the keyboard").arg(object->objectName()));
        return false;
    }
};

// Works in two steps: Show arms the filter, and the next Paint logs the items and disarms it. The
// sequence Show, Paint, Paint therefore gives one set of lines, and reopening the menu gives
// another.
class MenuItemPositionLogger : public QObject {
public:
    explicit MenuItemPositionLogger(QMenu* menu) : QObject(menu) {}
    bool eventFilter(QObject* object, QEvent* event) override {
        // The first paint after the menu opens: its items have their places then.
        if (event->type() == QEvent::Show)
            m_opened = true;
        if (event->type() != QEvent::Paint || !m_opened)
            return false;
        m_opened = false;
        auto* menu = static_cast<QMenu*>(object);
        for (QAction* item : menu->actions()) {
            // An item without an object name could not be identified in the trace, and hidden
            // items and separators offer nothing to click.
            if (item->objectName().isEmpty() || !item->isVisible() || item->isSeparator())
                continue;
            // The item's rectangle is in the menu's own coordinates and has to be mapped to the
            // screen.
            const QPoint center = menu->mapToGlobal(menu->actionGeometry(item).center());
            CVNTrace(QStringLiteral("%1 item shown at %2,%3%4")
                       .arg(item->objectName())
                       .arg(center.x())
                       .arg(center.y())
                       .arg(item->isChecked() ? QStringLiteral(" checked") : QString()));
        }
        return false;
    }

private:
    bool m_opened = false;
};

// Nothing is constructed here. The lambda makes a new controller each time the factory calls it,
// and T must derive from MacAudioBaseViewController.
template <class T> void registerMaker(const QString& className) {
    AppPaneFactory::registerPane(className, [] { return MacAudioBaseViewController::make<T>(); });
}
} // namespace

// The names must match exactly what the factory is asked for, since an unknown name gets an empty
// container. Registering a pane name again replaces its earlier maker.
void registerAppShellPanes() {
    registerMaker<MacVelloraModeViewController>(QStringLiteral("MacVelloraModeViewController"));
    registerMaker<MacTunesAndMarksSideBarViewController>(QStringLiteral("MacTunesAndMarksSideBarViewController"));
    registerMaker<MacBottomToolbarViewController>(QStringLiteral("MacBottomToolbarViewController"));
    registerMaker<MacTopToolbarViewController>(QStringLiteral("MacTopToolbarViewController"));
    registerMaker<MacLyricsViewController>(QStringLiteral("MacLyricsViewController"));
    // The about window takes no options, so the map passed to its maker is ignored.
    AppWindowControllerFactory::registerWindowController(
        QStringLiteral("VelloraAboutWindowController"),
        [](const QVariantMap&) { return std::make_shared<VelloraAboutWindowController>(); });
}

void logPositionWhenShown(QWidget* control) {
    if (control)
        control->installEventFilter(new PositionLogger(control));
}

void logItemPositionsWhenShown(QMenu* menu) {
    if (menu)
        menu->installEventFilter(new MenuItemPositionLogger(menu));
}

void logKeyboardFocus(QWidget* control) {
    if (control)
        control->installEventFilter(new FocusInLogger(control));
}

void logFocusAndText(QWidget* control) {
    if (!control)
        return;
    logKeyboardFocus(control);
    // Focus is logged for any control, text only for a line editor. The field is also the context
    // of the connection, so the captured pointer is not used after the field is gone.
    if (auto* field = qobject_cast<QLineEdit*>(control))
        QObject::connect(field, &QLineEdit::textChanged, field, [field](const QString& text) {
            CVNTrace(QStringLiteral("The %1 reads \"%2\"").arg(field->objectName(), text));
        });
}

void logWhenActivated(QWidget* window, const QString& message) {
    if (window)
        window->installEventFilter(new ActivationLogger(window, message));
}

// Null when the provider has no live controller or gives an object of another type, so callers
// must test the result.
std::shared_ptr<AppController> mainWindowControllerOfPanes() {
    return std::dynamic_pointer_cast<AppController>(CVNPaneServices::shared().appController());
}

// One text serves as both accessible name and tooltip, so the two cannot drift apart. A non-null
// parent owns the button, and callers must not delete it separately while relying on that parent.
VelloraMacButton* makePaneButton(QWidget* parent, const QString& name, const QString& accessible,
                                 const QString& labelType, const QString& buttonType, const QSize& size) {
    auto* button = new VelloraMacButton(parent);
    button->setObjectName(name);
    button->setAccessibleName(accessible);
    button->setToolTip(accessible);
    button->setVelloraButtonType(buttonType);
    button->setVelloraButtonLabelType(labelType);
    button->setFixedSize(size);
    return button;
}
