#include "platform/appkit/MenuValidation.h"
#include "platform/appkit/Responder.h"
#include "platform/appkit/RestorationState.h"
#include "platform/appkit/Sheet.h"
#include "platform/appkit/Window.h"

#include "platform/foundation/DispatchQueue.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace appkit;

namespace {

// Records which link of the chain handled an action.
struct Link : Responder {
    Link(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
    void handle(const QString& action, Validator v = {}) {
        handleAction(action, [this](QObject*) { log->push_back(name); }, std::move(v));
    }
    std::vector<std::string>* log;
    std::string name;
};

struct ChainFixture : ::testing::Test {
    std::vector<std::string> log;
    Link appController{&log, "appController"};
    Link appDelegate{&log, "appDelegate"};
    Link windowController{&log, "windowController"};
    Window window;
    QWidget* pane = new QWidget(&window);
    QLineEdit* field = new QLineEdit(pane);
    Link paneResponder{&log, "pane"};

    void SetUp() override {
        ApplicationResponders::setAppController(&appController);
        ApplicationResponders::setAppDelegate(&appDelegate);
        // The window controller is found through the window; its responder routes like the real one.
        paneResponder.attachToWidget(pane);
        window.resize(300, 200);
        window.show();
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
        const QString action = QStringLiteral("action%1:").arg(n++);
        c.handler->handle(action);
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
    appController.handle(QStringLiteral("save:"));
    window.handleAction(QStringLiteral("close:"), [this](QObject*) { log.push_back("window"); });
    appController.handle(QStringLiteral("close:"));
    EXPECT_TRUE(sendAction(QStringLiteral("save:"), nullptr, nullptr));
    EXPECT_TRUE(sendAction(QStringLiteral("close:"), nullptr, nullptr));
    EXPECT_EQ(log, (std::vector<std::string>{"windowController", "window"}));
    controller.setWindow(nullptr);
}

TEST_F(ChainFixture, AnExplicitNextResponderIsFollowedAndAGoneOneSkipped) {
    {
        Link controller(&log, "viewController");
        controller.handle(QStringLiteral("edit:"));
        controller.setNextResponder(paneResponder.nextResponder());
        paneResponder.setNextResponder(&controller);
        EXPECT_TRUE(sendAction(QStringLiteral("edit:"), nullptr, nullptr));
    }
    EXPECT_EQ(log, (std::vector<std::string>{"viewController"}));
    EXPECT_EQ(paneResponder.nextResponder(), &window); // the gone link reads as none
}

TEST_F(ChainFixture, MenuItemsAreValidatedBeforeTheMenuShowsAndOnStateChanges) {
    bool canPlay = false;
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
    emit menu.aboutToShow();
    EXPECT_EQ(filler.calls, 1);
    EXPECT_FALSE(play->isEnabled());
    EXPECT_FALSE(orphan->isEnabled());

    canPlay = true;
    MenuValidation::setNeedsValidation();
    MenuValidation::setNeedsValidation();
    EXPECT_FALSE(play->isEnabled()); // coalesced to the next turn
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
    ASSERT_TRUE(Sheets::beginSheet(&window, &second, [&](int code) { codes.push_back(code); }));
    EXPECT_EQ(window.attachedSheet(), &first);
    EXPECT_EQ(Sheets::waitingSheets(&window), 1);
    EXPECT_TRUE(first.isVisible());
    EXPECT_EQ(first.windowModality(), Qt::WindowModal);
    Sheets::endSheet(&first, 1000);
    EXPECT_FALSE(first.isVisible());
    EXPECT_EQ(window.attachedSheet(), &second);
    Sheets::endSheet(&second, 1001);
    EXPECT_EQ(window.attachedSheet(), nullptr);
    EXPECT_EQ(codes, (std::vector<int>{1000, 1001}));
    EXPECT_FALSE(Sheets::beginSheet(nullptr, &first, {}));
}

TEST(RestorationStateTest, KeysSurviveARelaunchAndABadFileGivesNoState) {
    QTemporaryDir dir;
    const QString path = dir.filePath("state.json");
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
    relaunched.load();
    EXPECT_FALSE(relaunched.restore("prefsWindow", &after));
}

} // namespace
