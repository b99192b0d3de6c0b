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
