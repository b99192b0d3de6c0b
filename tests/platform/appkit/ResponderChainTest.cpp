/*
 * Checks how an action finds its handler along the responder chain, how the same chain enables
 * menu items, how sheets queue on a window, and how saved state comes back from disk. ChainFixture
 * builds a window with a pane and a focused line edit, and its Links append their names to one
 * shared log, so a test reads the log to learn who answered. Actions sent with null pointers start
 * at the focused widget and work outwards to the application's responders. The restoration tests
 * save through one store and load through another, so values must pass through the file.
 */
#include "platform/appkit/MenuValidation.h"
#include "platform/appkit/Responder.h"
#include "platform/appkit/RestorationState.h"
#include "platform/appkit/Sheet.h"
#include "platform/appkit/ViewController.h"
#include "platform/appkit/Window.h"

#include "platform/foundation/DispatchQueue.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace appkit;

namespace {

// Records which link of the chain handled an action.
struct Link : Responder {
    Link(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
    // The handler captures this, so a Link must stay at its address while the action can still
    // reach it. Without a validator, an empty one is passed on.
    void handle(const QString& action, Validator v = {}) {
        handleAction(action, [this](QObject*) { log->push_back(name); }, std::move(v));
    }
    // Borrowed, not owned: the vector has to outlive the Link that appends to it.
    std::vector<std::string>* log;
    std::string name;
};

// Member order matters here. The log comes first, so it outlives the Links that point to it, and
// paneResponder comes last, so it is destroyed before the window and the pane it stands for.
struct ChainFixture : ::testing::Test {
    std::vector<std::string> log;
    Link appController{&log, "appController"};
    Link appDelegate{&log, "appDelegate"};
    Link windowController{&log, "windowController"};
    Window window;
    // The window owns the pane and the pane owns the field, so both are deleted with the window
    // and need no delete of their own.
    QWidget* pane = new QWidget(&window);
    QLineEdit* field = new QLineEdit(pane);
    Link paneResponder{&log, "pane"};

    void SetUp() override {
        // These two slots are static and outlast the fixture, so TearDown has to clear them;
        // otherwise the next test would start with pointers to destroyed Links.
        ApplicationResponders::setAppController(&appController);
        ApplicationResponders::setAppDelegate(&appDelegate);
        // The window controller is found through the window; its responder routes like the real one.
        paneResponder.attachToWidget(pane);
        window.resize(300, 200);
        window.show();
        // Gives an action without a target its starting point: from the field the chain climbs to
        // the pane, where paneResponder is attached.
        window.makeFirstResponder(field);
    }
    void TearDown() override {
        ApplicationResponders::setAppController(nullptr);
        ApplicationResponders::setAppDelegate(nullptr);
    }
};

TEST_F(ChainFixture, ActionTravelsFromTheFocusWidgetToTheFirstResponderThatHandlesIt) {
    struct Case {
        Link* handler;
        const char* expected;
    };
    const Case cases[] = {{&paneResponder, "pane"}, {&appController, "appController"}, {&appDelegate, "appDelegate"}};
    int n = 0;
    for (const auto& c : cases) {
        // Handlers stay registered from one pass to the next, so each pass uses a new name:
        // action0:, action1:, action2:. With one shared name the pane would answer in the later
        // passes too, being nearest to the focus.
        const QString action = QStringLiteral("action%1:").arg(n++);
        c.handler->handle(action);
        // Emptied so that the size check below counts this pass alone.
        log.clear();
        EXPECT_TRUE(sendAction(action, nullptr, nullptr));
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], c.expected);
    }
    EXPECT_FALSE(sendAction(QStringLiteral("nobodyHandles:"), nullptr, nullptr));
}

TEST_F(ChainFixture, WindowAndItsControllerComeBeforeTheApplication) {
    struct Controller : WindowController {
        explicit Controller(std::vector<std::string>* log) {
            handleAction(QStringLiteral("save:"), [log](QObject*) { log->push_back("windowController"); });
        }
    } controller(&log);
    controller.setWindow(&window);
    // The application controller registers for the same action as a rival: had the chain reached
    // it first, the log would read "appController" instead.
    appController.handle(QStringLiteral("save:"));
    window.handleAction(QStringLiteral("close:"), [this](QObject*) { log.push_back("window"); });
    appController.handle(QStringLiteral("close:"));
    EXPECT_TRUE(sendAction(QStringLiteral("save:"), nullptr, nullptr));
    EXPECT_TRUE(sendAction(QStringLiteral("close:"), nullptr, nullptr));
    // The order in the log is that of the two sends; it does not rank the window against its
    // controller.
    EXPECT_EQ(log, (std::vector<std::string>{"windowController", "window"}));
    // The controller is a local and dies before the fixture's window, so the link between them is
    // cut while both still exist.
    controller.setWindow(nullptr);
}

TEST_F(ChainFixture, AnExplicitNextResponderIsFollowedAndAGoneOneSkipped) {
    {
        Link controller(&log, "viewController");
        controller.handle(QStringLiteral("edit:"));
        // Splices the controller in between the pane and whatever followed it. The old next
        // responder has to be read before the following line replaces it; the other way round, the
        // controller would be given itself as its next and the chain would loop.
        controller.setNextResponder(paneResponder.nextResponder());
        paneResponder.setNextResponder(&controller);
        EXPECT_TRUE(sendAction(QStringLiteral("edit:"), nullptr, nullptr));
    }
    EXPECT_EQ(log, (std::vector<std::string>{"viewController"}));
    EXPECT_EQ(paneResponder.nextResponder(), &window); // the gone link reads as none
}

TEST_F(ChainFixture, MenuItemsAreValidatedBeforeTheMenuShowsAndOnStateChanges) {
    bool canPlay = false;
    // The validator holds canPlay by reference, so the later change to it is seen at the next
    // validation without registering again.
    appDelegate.handle(QStringLiteral("play:"), [&](const ValidatedItem&) { return canPlay; });
    QMenu menu;
    QAction* play = menu.addAction(QStringLiteral("Play"));
    QAction* orphan = menu.addAction(QStringLiteral("Orphan"));
    MenuValidation::setAction(play, QStringLiteral("play:"));
    MenuValidation::setAction(orphan, QStringLiteral("nobody:"));
    struct Filler : MenuDelegate {
        int calls = 0;
        void menuNeedsUpdate(QMenu*) override { ++calls; }
    } filler;
    MenuValidation::install(&menu, &filler);
    // Emitting the signal by hand runs the update that opening the menu would, with no popup on
    // screen.
    emit menu.aboutToShow();
    EXPECT_EQ(filler.calls, 1);
    EXPECT_FALSE(play->isEnabled());
    // An action that nobody in the chain handles is disabled, just like one whose validator says
    // no.
    EXPECT_FALSE(orphan->isEnabled());

    canPlay = true;
    MenuValidation::setNeedsValidation();
    MenuValidation::setNeedsValidation();
    EXPECT_FALSE(play->isEnabled()); // coalesced to the next turn
    // Runs the pending validation now; until the main queue is drained, the item keeps its old
    // state.
    platform::DispatchQueue::drainMainQueue();
    EXPECT_TRUE(play->isEnabled());

    play->trigger();
    EXPECT_EQ(log, (std::vector<std::string>{"appDelegate"}));
    MenuValidation::uninstall(&menu);
}

TEST(SheetTest, ASecondSheetWaitsForTheFirstToEnd) {
    Window window;
    window.resize(400, 300);
    window.show();
    QWidget first, second;
    std::vector<int> codes;
    ASSERT_TRUE(Sheets::beginSheet(&window, &first, [&](int code) { codes.push_back(code); }));
    // A sheet that has to wait is still accepted, so true means shown or queued. The waiting count
    // below leaves out the sheet on screen.
    ASSERT_TRUE(Sheets::beginSheet(&window, &second, [&](int code) { codes.push_back(code); }));
    EXPECT_EQ(window.attachedSheet(), &first);
    EXPECT_EQ(Sheets::waitingSheets(&window), 1);
    EXPECT_TRUE(first.isVisible());
    EXPECT_EQ(first.windowModality(), Qt::WindowModal);
    // Ending the first sheet hides it, passes 1000 to its own callback and brings up the second in
    // the same call, with no event loop turn needed.
    Sheets::endSheet(&first, 1000);
    EXPECT_FALSE(first.isVisible());
    EXPECT_EQ(window.attachedSheet(), &second);
    Sheets::endSheet(&second, 1001);
    EXPECT_EQ(window.attachedSheet(), nullptr);
    EXPECT_EQ(codes, (std::vector<int>{1000, 1001}));
    // Without a window to attach to, the sheet is refused.
    EXPECT_FALSE(Sheets::beginSheet(nullptr, &first, {}));
}

TEST(RestorationStateTest, KeysSurviveARelaunchAndABadFileGivesNoState) {
    QTemporaryDir dir;
    const QString path = dir.filePath("state.json");
    // Two objects of one type: "midi" is set on before alone, so finding it in after proves that
    // it came from the file.
    struct Prefs : RestorableState {
        QString tab;
        QStringList restorableStateKeyPaths() const override { return {"selectedTabIdentifier"}; }
        QVariant restorableValue(const QString&) const override { return tab; }
        void restoreValue(const QString&, const QVariant& v) override { tab = v.toString(); }
    } before, after;
    before.tab = "midi";
    {
        RestorationStore store(path);
        store.registerObject("prefsWindow", &before);
        ASSERT_TRUE(store.save());
    }
    RestorationStore relaunched(path);
    relaunched.load();
    EXPECT_TRUE(relaunched.restore("prefsWindow", &after));
    EXPECT_EQ(after.tab, "midi");
    EXPECT_FALSE(relaunched.restore("otherWindow", &after));

    QFile bad(path);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("{not json");
    bad.close();
    // Loading again drops what the earlier load had read: "prefsWindow" restored a moment ago, and
    // after the unreadable file it no longer does.
    relaunched.load();
    EXPECT_FALSE(relaunched.restore("prefsWindow", &after));
}

} // namespace

namespace {

// Saves whatever it is given under its keys and keeps what comes back.
struct AnyState : appkit::RestorableState {
    QVariantMap values;
    QVariantMap extra;
    // The keys are those of the map itself, so an object about to be restored needs its keys
    // filled in first, even if their values are blank.
    QStringList restorableStateKeyPaths() const override { return values.keys(); }
    QVariant restorableValue(const QString& key) const override { return values.value(key); }
    void restoreValue(const QString& key, const QVariant& v) override { values.insert(key, v); }
    // Replaces the whole map instead of adding to it; restoreState takes the whole map back in the
    // same way.
    void encodeRestorableState(QVariantMap& coder) const override { coder = extra; }
    void restoreState(const QVariantMap& coder) override { extra = coder; }
};

TEST(RestorationStateTest, EveryValueComesBackWithItsType) {
    QTemporaryDir dir;
    const QString path = dir.filePath("state");
    QWidget window;
    window.setGeometry(40, 50, 640, 480);
    const QByteArray geometry = window.saveGeometry();
    ASSERT_FALSE(geometry.isEmpty());
    // The length is passed because the data begins with a zero byte, at which a plain C string
    // would end. The 11 covers the ten bytes written and the literal's closing zero.
    const QByteArray binary("\x00\xff{\"x\":1}\x7f", 11); // bytes that are no text at all
    AnyState before;
    // One entry for each kind of value that could lose its type in a file: bytes beside text, an
    // integer too large for 32 bits, reals beside integers, booleans, an empty string, a mixed
    // list and a date in UTC.
    before.values = {
        {"frame", geometry},
        {"blob", binary},
        {"count", qint64(1) << 40},
        {"ratio", 2.0}, // a whole number held as a real stays a real
        {"rate", 0.75},
        {"visible", true},
        {"hidden", false},
        {"title", QStringLiteral("Chorus – 2× \"A\"")},
        {"empty", QString()},
        {"tabs", QVariantList{QStringLiteral("marks"), qint64(3), true, QByteArray("\x01\x02", 2)}},
        {"when", QDateTime(QDate(2026, 3, 1), QTime(10, 30, 15), QTimeZone::utc())},
    };
    before.extra = {{"splitter", QByteArray("\x00\x01", 2)}};
    {
        appkit::RestorationStore store(path);
        store.registerObject("mainWindow", &before);
        ASSERT_TRUE(store.save());
    }
    appkit::RestorationStore relaunched(path);
    relaunched.load();
    AnyState after;
    after.values = before.values; // the keys to ask for
    // Blanks the copied values, so a key that was not restored shows up as a mismatch instead of
    // passing with the original value.
    for (auto& v : after.values)
        v = QVariant();
    ASSERT_TRUE(relaunched.restore("mainWindow", &after));
    for (auto it = before.values.cbegin(); it != before.values.cend(); ++it) {
        const QVariant& got = after.values.value(it.key());
        const QVariant& want = it.value();
        // Equality alone is not enough, since QVariant compares numbers across types: a 2.0 that
        // came back as the integer 2 would still compare equal.
        const bool sameType = got.typeId() == want.typeId() ||
                              (want.typeId() == QMetaType::QString && got.typeId() == QMetaType::QString);
        EXPECT_TRUE(sameType) << it.key().toStdString() << ": " << got.typeName() << " for " << want.typeName();
        EXPECT_EQ(got, want) << it.key().toStdString();
    }
    EXPECT_EQ(after.extra.value("splitter").typeId(), QMetaType::QByteArray);
    EXPECT_EQ(after.extra.value("splitter").toByteArray(), QByteArray("\x00\x01", 2));
    QWidget restored;
    // Qt refuses geometry bytes it cannot read, so this shows that the saved frame is still usable
    // by a real widget.
    EXPECT_TRUE(restored.restoreGeometry(after.values.value("frame").toByteArray()));
    EXPECT_EQ(restored.geometry().size(), QSize(640, 480));
}

} // namespace

namespace {

TEST_F(ChainFixture, AShortcutFollowsItsTargetsStateNotTheLastOpeningOfItsMenu) {
    bool canPlay = false;
    std::vector<int> tags;
    appDelegate.handle(QStringLiteral("play:"), [&](const ValidatedItem& item) {
        tags.push_back(item.tag);
        return canPlay;
    });
    QMenu menu;
    QAction* play = menu.addAction(QStringLiteral("Play"));
    play->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    // Adding the action to the window as well lets its shortcut work while the menu is closed.
    window.addAction(play);
    MenuValidation::setAction(play, QStringLiteral("play:"));
    MenuValidation::setTag(play, 7);
    MenuValidation::install(&menu);
    // Qt matches a window's shortcuts only while that window is active, so the key presses below
    // depend on this.
    QApplication::setActiveWindow(&window);
    window.makeFirstResponder(field);
    emit menu.aboutToShow(); // opened while nothing could play
    ASSERT_FALSE(play->isEnabled());
    ASSERT_EQ(tags, std::vector<int>{7}); // the tag reaches the validator

    canPlay = true; // no menu opens in between
    // The action is still disabled from the menu's opening, and Qt does not fire the shortcut of a
    // disabled action. The press gets through because the item is validated afresh when the key
    // arrives.
    QTest::keyClick(field, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(log, (std::vector<std::string>{"appDelegate"}));
    EXPECT_TRUE(play->isEnabled());

    canPlay = false; // and the other way: enabled at the last look, no longer valid
    QTest::keyClick(field, Qt::Key_P, Qt::ControlModifier);
    // Still the one entry from the first press: the second was validated, refused and never
    // reached the handler.
    EXPECT_EQ(log.size(), 1u);
    EXPECT_FALSE(play->isEnabled());
    EXPECT_EQ(tags.back(), 7);
    MenuValidation::uninstall(&menu);
}

TEST_F(ChainFixture, AResponderMadeWhereAGoneOneWasIsNotMistakenForIt) {
    // One block of storage stands for an allocator that hands a freed address out again.
    alignas(Link) unsigned char slot[sizeof(Link)];
    auto* gone = new (slot) Link(&log, "gone");
    gone->handle(QStringLiteral("route:"));
    paneResponder.setNextResponder(gone);
    gone->~Link();
    // Built at the very address the pane's next responder pointed to, and handling the same
    // action, so a check by address alone would take it for the old link and log "fresh".
    auto* fresh = new (slot) Link(&log, "fresh");
    fresh->handle(QStringLiteral("route:"));
    EXPECT_EQ(paneResponder.explicitNextResponder(), nullptr);
    EXPECT_EQ(paneResponder.nextResponder(), &window);
    EXPECT_FALSE(sendAction(QStringLiteral("route:"), nullptr, nullptr));
    EXPECT_TRUE(log.empty());

    // A responder standing for a widget that has gone does not stand for the widget made in its place.
    alignas(QWidget) unsigned char widgetSlot[sizeof(QWidget)];
    auto* w = new (widgetSlot) QWidget;
    fresh->attachToWidget(w);
    EXPECT_EQ(Responder::forWidget(w), fresh);
    w->~QWidget();
    auto* again = new (widgetSlot) QWidget;
    EXPECT_EQ(Responder::forWidget(again), nullptr);
    again->~QWidget();
    // Objects made by placement new are not destroyed with their storage, so the destructor is
    // called by hand, as for the widgets above.
    fresh->~Link();
}

struct PlainController : ViewController {
    VELLORA_OBJECT(PlainController)
public:
    int edits = 0;
    PlainController() { handleAction(QStringLiteral("edit:"), [this](QObject*) { ++edits; }); }
};
const platform::ClassInfo& PlainController::staticClassInfo() {
    // Built once, on the first call, and returned by reference after that; it names
    // ViewController's info as its parent.
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<PlainController>("PlainController", ViewController::staticClassInfo()).build();
    return info;
}

TEST_F(ChainFixture, EveryControllersViewIsInTheChainAndAReplacedViewGoes) {
    auto controller = std::make_shared<PlainController>();
    QWidget* view = controller->view(); // the default: a plain widget
    // Puts the view under the pane, which now owns it. The same parent link leads the chain from
    // the controller on to paneResponder.
    view->setParent(pane);
    auto* inside = new QLineEdit(view);
    window.makeFirstResponder(inside);
    appController.handle(QStringLiteral("edit:"));
    EXPECT_TRUE(sendAction(QStringLiteral("edit:"), nullptr, nullptr));
    EXPECT_EQ(controller->edits, 1); // reached before the application
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(controller->nextResponder(), &paneResponder); // then on through the view's ancestors

    // QPointer turns null when its widget is deleted, which is how the checks below see whether
    // setView deleted a view or let it live.
    QPointer<QWidget> loose = new QWidget; // a view nothing else holds
    controller->setView(loose);
    EXPECT_EQ(controller->view(), loose.data());
    QPointer<QWidget> replacement = new QWidget;
    controller->setView(replacement);
    EXPECT_TRUE(loose.isNull()); // the replaced view is deleted
    EXPECT_EQ(controller->view(), replacement.data());
    // The new view stands for the controller as soon as it is set, with no separate attach.
    EXPECT_EQ(Responder::forWidget(replacement), controller.get());
    QPointer<QWidget> embedded = view;
    controller->setView(new QWidget); // a view held by a parent stays with its parent
    EXPECT_TRUE(replacement.isNull());
    EXPECT_FALSE(embedded.isNull());
    EXPECT_EQ(Responder::forWidget(embedded), nullptr); // and no longer stands for the controller
    window.makeFirstResponder(field);
}

} // namespace
