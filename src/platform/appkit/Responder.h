#pragma once

#include <QHash>
#include <QString>
#include <functional>
#include <memory>

class QObject;
class QWidget;

namespace appkit {

class Window;

// What an action handler may be asked to validate: a menu item or any other item that sends an action.
struct ValidatedItem {
    QString action;
    QObject* item = nullptr; // the QAction or control, may be null
    int tag = 0;
};

class Responder;

// A responder that may go away: reads as null once the responder it was made from is destroyed, even when a new
// responder is later made at the same address.
class ResponderRef {
public:
    ResponderRef() = default;
    ResponderRef(Responder* responder); // NOLINT: implicit, like a pointer
    Responder* get() const { return m_guard.expired() ? nullptr : m_responder; }
    // Whether it was made from a responder at all (which may since have gone).
    bool wasSet() const { return m_responder != nullptr; }

private:
    Responder* m_responder = nullptr;
    std::weak_ptr<const void> m_guard;
};

// One link of the responder chain. Actions are named like selectors ("togglePlay:"); a responder handles the
// actions it registered and passes everything else to its next responder. Main thread only.
//
// The chain that an action without a target travels: the focus widget's responder (the nearest ancestor widget
// with one) → its ancestors' responders → the window → the window controller → the application controller → the
// application delegate. A responder with an explicit next responder follows that link instead of its widget's
// ancestors (a view puts its controller behind itself this way).
class Responder {
public:
    using Handler = std::function<void(QObject* sender)>;
    // Answers whether the item is enabled; registered per action.
    using Validator = std::function<bool(const ValidatedItem& item)>;

    Responder();
    virtual ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // The explicit next responder, else the default one (see the class comment). Gone responders read as none.
    Responder* nextResponder() const;
    virtual void setNextResponder(Responder* responder);
    // The explicit link only.
    Responder* explicitNextResponder() const;

    void handleAction(const QString& action, Handler handler, Validator validator = {});
    void stopHandlingAction(const QString& action);
    virtual bool respondsToAction(const QString& action) const;
    // Runs the action here when this responder handles it.
    virtual bool performAction(const QString& action, QObject* sender);
    // This responder's own answer; true when it handles the action and registered no validator.
    virtual bool validateUserInterfaceItem(const ValidatedItem& item) const;

    // Walks the chain from this responder; true when someone handled the action.
    bool tryToPerform(const QString& action, QObject* sender);
    // The first responder along the chain from here that handles the action.
    Responder* targetForAction(const QString& action);

    // A responder standing for a widget; it follows the widget's ancestors by default.
    void attachToWidget(QWidget* widget);
    QWidget* attachedWidget() const { return m_widget; }
    static Responder* forWidget(const QWidget* widget);
    // The nearest responder of the widget or one of its ancestors, else the responder of its window.
    static Responder* nearestResponder(const QWidget* widget);

    // A guarded reference to this responder.
    ResponderRef ref() { return ResponderRef(this); }

protected:
    // The link used when none was set explicitly.
    virtual Responder* defaultNextResponder() const;

private:
    friend class ResponderRef;
    struct Action {
        Handler handler;
        Validator validator;
    };
    // Expires first thing in destruction; every ResponderRef to this responder watches it.
    std::shared_ptr<const void> m_guard;
    ResponderRef m_next;
    QWidget* m_widget = nullptr;
    QHash<QString, Action> m_actions;
};

// The application's end of the chain: the application controller and the delegate (installed at start-up).
class ApplicationResponders {
public:
    static void setAppController(Responder* controller);
    static void setAppDelegate(Responder* delegate);
    static Responder* appController();
    static Responder* appDelegate();
    // The responder after a window controller (or a window without one): the application controller, else the
    // delegate.
    static Responder* afterWindows();
};

// Sends an action: to `target` when given, else along the chain from the key window's first responder.
// Answers whether someone handled it.
bool sendAction(const QString& action, Responder* target, QObject* sender);
// The first responder of the active window: the focus widget's nearest responder, else the window's.
Responder* firstResponderOfKeyWindow();
// The target that an action without an explicit target would reach now, or null.
Responder* targetForAction(const QString& action);

} // namespace appkit
