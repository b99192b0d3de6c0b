/*
 * Drives windows, a slider and the process-termination counter through real Qt events and direct
 * calls. The focus tests freeze the first responder and then try to move it by call, by setFocus
 * and by mouse click, before releasing it and trying again. The lyrics scroller and the
 * termination counts are shared by the whole process, so the tests that use them put them back.
 */
#include "ui/toolkit/VelloraWindow.h"

#include "utilities/CVNProcessTermination.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(WindowsTest, FrozenFirstResponderRefusesChangesUntilReleased) {
    VelloraWindow window;
    auto* a = new QLineEdit(&window);
    auto* b = new QLineEdit(&window);
    b->move(0, 40);
    window.show();
    // Qt gives keyboard focus only within the active window, so this has to come before the focus
    // checks.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(window.makeFirstResponder(a));
    window.setDisallowChangesToFirstResponder(true);
    EXPECT_FALSE(window.makeFirstResponder(b));
    // Goes round makeFirstResponder, so the window has to hold on to its focus by other means than
    // that method's refusal.
    b->setFocus(Qt::MouseFocusReason); // what a click does
    EXPECT_EQ(window.firstResponderWidget(), a);
    window.setDisallowChangesToFirstResponder(false);
    EXPECT_TRUE(window.makeFirstResponder(b));
    EXPECT_EQ(window.firstResponderWidget(), b);
}

TEST(WindowsTest, PageKeysThatReachTheWindowScrollTheLyrics) {
    std::vector<bool> pages;
    VelloraWindow::setLyricsPageScroller([&](bool up) { pages.push_back(up); });
    VelloraWindow window;
    for (auto key : {Qt::Key_PageUp, Qt::Key_PageDown}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &press);
    }
    EXPECT_EQ(pages, (std::vector<bool>{true, false}));
    // The scroller is static and its lambda refers to the local vector, so it must be cleared
    // before that vector goes away.
    VelloraWindow::setLyricsPageScroller({});
}

TEST(WindowsTest, AuxiliaryWindowClosesWithTheMainWindowAndSliderActsOnMouseDown) {
    VelloraWindow mainWindow;
    CVNAutoCloseWindow auxiliary;
    auxiliary.awakeFromNib(&mainWindow);
    mainWindow.show();
    auxiliary.show();
    mainWindow.close();
    EXPECT_FALSE(auxiliary.isVisible());

    CVNMacSlider slider(Qt::Horizontal);
    slider.resize(100, 20);
    int actions = 0;
    QObject::connect(&slider, &CVNMacSlider::action, [&] { ++actions; });
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(50, 10), QPointF(50, 10), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(50, 10), QPointF(50, 10), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QCoreApplication::sendEvent(&slider, &down);
    QCoreApplication::sendEvent(&slider, &up);
    // Press and release together give one action, so the release adds none.
    EXPECT_EQ(actions, 1);
}

TEST(WindowsTest, TerminationStaysDisabledUntilEveryDisableIsMatched) {
    const QString reason = QStringLiteral("Exporting settings");
    CVNProcessTermination::disableTerminationWithReason(reason);
    CVNProcessTermination::disableTerminationWithReason(reason);
    CVNProcessTermination::enableTerminationWithReason(reason);
    // Disables are counted for each reason: two were made and one undone, so one still holds.
    EXPECT_TRUE(CVNProcessTermination::isTerminationDisabled());
    CVNProcessTermination::enableTerminationWithReason(reason);
    EXPECT_EQ(CVNProcessTermination::disabledCount(reason), 0);
}

// Counts what it is asked to filter that is not its own.
struct CountingWindow : VelloraWindow {
    int foreign = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* w = qobject_cast<QWidget*>(watched);
        // Objects that are not widgets count as foreign too, since the cast gives null for them.
        if (!w || w->window() != this)
            ++foreign;
        return VelloraWindow::eventFilter(watched, event);
    }
};

TEST(WindowsTest, AWindowLooksOnlyAtItsOwnEventsAndAClickCannotMoveAFrozenFocus) {
    CountingWindow window;
    auto* a = new QLineEdit(&window);
    auto* b = new QLineEdit(&window);
    b->move(0, 40);
    window.resize(200, 100);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(window.makeFirstResponder(a));
    window.setDisallowChangesToFirstResponder(true);
    // A filter installed on the whole application would see this event and those of the second
    // window; one limited to this window sees neither.
    QObject elsewhere;
    QEvent ping(QEvent::User);
    QCoreApplication::sendEvent(&elsewhere, &ping);
    QWidget otherWindow;
    otherWindow.show();
    EXPECT_EQ(window.foreign, 0); // nothing of the rest of the application passes through the window

    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(window.firstResponderWidget(), a);
    window.setDisallowChangesToFirstResponder(false);
    // The same click now moves the focus, which shows that it was the freeze that stopped it
    // before.
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(window.firstResponderWidget(), b);
}

} // namespace
