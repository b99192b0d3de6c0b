#include "platform/appkit/Alert.h"
#include "platform/appkit/ModalEnding.h"
#include "platform/appkit/Sheet.h"
#include "platform/appkit/Window.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <gtest/gtest.h>

// A quit ends whatever is open in one pass: the registered panels first, then the sheets (shown and waiting, through
// their cancels), then alerts on their own, dialogs in a nested run and modal windows; the main window stays.
TEST(ModalEndingTest, EndsEveryKindOfOpenWindowThroughItsCancelAndKeepsTheMainWindow) {
    appkit::Window window;
    window.resize(400, 300);
    window.show();
    std::vector<QString> order;

    // Two sheets on the window: one shown, one waiting behind it.
    auto* shown = new appkit::Alert;
    shown->addButtonWithTitle(QStringLiteral("OK"));
    shown->addButtonWithTitle(QStringLiteral("Cancel"));
    shown->beginSheetModalForWindow(&window, [&](int code) { order.push_back(QStringLiteral("shown %1").arg(code)); });
    QWidget waiting;
    ASSERT_TRUE(appkit::Sheets::beginSheet(
        &window, &waiting, [&](int code) { order.push_back(QStringLiteral("waiting %1").arg(code)); }));
    ASSERT_EQ(appkit::Sheets::waitingSheets(&window), 1);

    // An alert on its own, and a panel that registered its own ending (a progress panel cancels its work there).
    appkit::Alert lone;
    lone.beginSheetModalForWindow(nullptr, [&](int code) { order.push_back(QStringLiteral("lone %1").arg(code)); });
    QObject panel;
    appkit::ModalEnding::addEnder(&panel, [&] { order.push_back(QStringLiteral("panel")); });
    {
        QObject ephemeral;
        appkit::ModalEnding::addEnder(&ephemeral, [&] { order.push_back(QStringLiteral("gone")); });
    }
    // A dialog in its nested run: the quit comes from inside it, as a signal's or a key's does.
    QDialog dialog;
    int ended = 0;
    QTimer::singleShot(0, [&] { ended = appkit::ModalEnding::endAll(&window); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);

    EXPECT_EQ(ended, 5);
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("panel"), QStringLiteral("shown 1001"),
                                           QStringLiteral("waiting 0"), QStringLiteral("lone 1000")}));
    EXPECT_EQ(window.attachedSheet(), nullptr);
    EXPECT_EQ(appkit::Sheets::waitingSheets(&window), 0);
    EXPECT_FALSE(lone.isVisible());
    EXPECT_TRUE(window.isVisible());
    // An ender runs once: a second quit finds nothing left.
    EXPECT_EQ(appkit::ModalEnding::endAll(&window), 0);
    delete shown;
}

// The user's quit asks the work it would throw away: each question in turn, most recent first; a no calls the
// quit off, a yes from every one lets it go on; a second quit while asking asks nothing again; answers that come at
// once let the caller's quit go on without running it a second time.
TEST(ModalEndingTest, AQuitAsksEveryRegisteredQuestionInTurnAndGoesOnOnlyAfterEveryYes) {
    EXPECT_FALSE(appkit::ModalEnding::askBeforeQuit([] { ADD_FAILURE() << "nothing was asked"; }));

    std::vector<QString> asked;
    std::vector<appkit::ModalEnding::QuitAnswer> answers;
    auto questionOf = [&](const QString& name) {
        return [&, name](appkit::ModalEnding::QuitAnswer answer) {
            asked.push_back(name);
            answers.push_back(std::move(answer));
        };
    };
    QObject first, second;
    appkit::ModalEnding::addQuitQuestion(&first, questionOf(QStringLiteral("first")));
    appkit::ModalEnding::addQuitQuestion(&second, questionOf(QStringLiteral("second")));
    {
        QObject gone;
        appkit::ModalEnding::addQuitQuestion(&gone, questionOf(QStringLiteral("gone")));
    }
    int quits = 0;
    auto quit = [&] { ++quits; };

    // A no: the quit is called off, and the next quit asks again.
    EXPECT_TRUE(appkit::ModalEnding::askBeforeQuit(quit));
    EXPECT_EQ(asked, std::vector<QString>{QStringLiteral("second")});
    EXPECT_TRUE(appkit::ModalEnding::askBeforeQuit(quit)) << "a second quit while asking";
    EXPECT_EQ(asked.size(), 1u) << "a second quit asked again";
    answers.back()(false);
    answers.back()(true); // a late second answer counts for nothing
    EXPECT_FALSE(appkit::ModalEnding::isAskingBeforeQuit());
    EXPECT_EQ(quits, 0);

    // Yes, then yes: the quit goes on once.
    asked.clear();
    EXPECT_TRUE(appkit::ModalEnding::askBeforeQuit(quit));
    answers.back()(true);
    EXPECT_EQ(asked, (std::vector<QString>{QStringLiteral("second"), QStringLiteral("first")}));
    EXPECT_EQ(quits, 0) << "the quit went on before every question was answered";
    answers.back()(true);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(appkit::ModalEnding::isAskingBeforeQuit());

    // Work that has ended answers yes at once: the caller's own quit goes on, nothing runs it twice.
    QObject finished;
    appkit::ModalEnding::addQuitQuestion(&finished, [](appkit::ModalEnding::QuitAnswer answer) { answer(true); });
    asked.clear();
    EXPECT_TRUE(appkit::ModalEnding::askBeforeQuit(quit));
    EXPECT_EQ(asked, std::vector<QString>{QStringLiteral("second")}) << "the newest question comes first";
    answers.back()(true);
    answers.back()(true);
    EXPECT_EQ(quits, 2);
}

// The main window asks before it closes; a no keeps it open and tells nobody it closed.
TEST(ModalEndingTest, AWindowThatMayNotCloseStaysOpen) {
    appkit::Window window;
    window.show();
    bool allowed = false;
    int closing = 0;
    window.setShouldClose([&] { return allowed; });
    QObject::connect(&window, &appkit::Window::windowWillClose, [&] { ++closing; });
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(closing, 0);
    allowed = true;
    EXPECT_TRUE(window.close());
    EXPECT_EQ(closing, 1);
}
