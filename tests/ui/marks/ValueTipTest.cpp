#include "platform/appkit/RunLoopClock.h"
#include "ui/marks/CVNToolTip.h"
#include "ui/marks/CVNToolTipTextField.h"
#include "ui/marks/GainKnobSlider.h"

#include <QMouseEvent>

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

struct ValueTip : ::testing::Test {
    appkit::VirtualClockScope clock;
    std::shared_ptr<CVNToolTip> tip = std::make_shared<CVNToolTip>();
    QObject knob, waveform;
    const QPointF pointer{500, 400};

    void TearDown() override {
        tip->closeAfterDelay(0);
        clock.advance(1);
    }
    void show(const QString& text, QObject* sender) {
        tip->setString(text, pointer, sender);
        clock.settle();
    }
    QSizeF sizeFor(const QString& text) const {
        const QSizeF s = QFontMetricsF(tip->textField()->font()).size(0, text);
        return {s.width() + 20, s.height() + 1};
    }
};

} // namespace

TEST_F(ValueTip, ShowsNextToThePointerAndGrowsButKeepsItsSizeForOneSender) {
    show(QStringLiteral("-12.0 dB"), &knob);
    ASSERT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->sender(), &knob);
    EXPECT_EQ(tip->textField()->text(), QStringLiteral("-12.0 dB"));
    const QSizeF wide = sizeFor(QStringLiteral("-12.0 dB"));
    EXPECT_EQ(tip->windowContentSize(), wide);
    // Default placement: the tip's lower right corner 15 points left of and above the pointer.
    const QRect frame = tip->window()->geometry();
    EXPECT_EQ(frame.size(), wide.toSize());
    EXPECT_NEAR(frame.x() + frame.width(), 485, 1);
    EXPECT_NEAR(frame.y() + frame.height(), 385, 1);

    // A shorter text from the same sender keeps the size; another sender's is ignored.
    tip->updateWithString(QStringLiteral("0 dB"), pointer, &knob);
    tip->updateWithString(QStringLiteral("other"), pointer, &waveform);
    clock.settle();
    EXPECT_EQ(tip->textField()->text(), QStringLiteral("0 dB"));
    EXPECT_EQ(tip->windowContentSize(), wide);
    tip->updateWithString(QStringLiteral("-12.0 dB and a much longer text"), pointer, &knob);
    clock.settle();
    EXPECT_EQ(tip->windowContentSize(), sizeFor(QStringLiteral("-12.0 dB and a much longer text")));

    // Another control takes the tip over and the size starts again from its text.
    show(QStringLiteral("1"), &waveform);
    EXPECT_EQ(tip->sender(), &waveform);
    EXPECT_EQ(tip->windowContentSize(), sizeFor(QStringLiteral("1")));
}

TEST_F(ValueTip, ClosesADelayAfterTheLastChangeAndFadesOut) {
    show(QStringLiteral("0.50 L"), &knob);
    tip->closeAfterDelay(1);
    clock.advance(0.9);
    tip->updateWithString(QStringLiteral("0.40 L"), pointer, &knob); // re-arms the timer
    clock.advance(0.9);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->sender(), &knob);
    QPointer<QWidget> window = tip->window();
    clock.advance(0.2);
    EXPECT_FALSE(tip->window()) << "closing drops the window";
    EXPECT_FALSE(tip->sender());
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible()) << "it fades first";
    clock.advance(CVNToolTip::kFadeOutSeconds + 0.05);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);

    // An update while nothing shows changes nothing; the next show has the default timeout again.
    tip->updateWithString(QStringLiteral("late"), pointer, &knob);
    clock.settle();
    EXPECT_FALSE(tip->window());
    show(QStringLiteral("again"), &knob);
    EXPECT_EQ(tip->closeTimeout(), CVNToolTip::kDefaultCloseTimeout);
    clock.advance(59);
    EXPECT_TRUE(tip->isVisible());
    clock.advance(1.5);
    EXPECT_FALSE(tip->window());
}

TEST_F(ValueTip, AShowBetweenACloseRequestAndTheCloseKeepsTheTip) {
    show(QStringLiteral("3.0 dB"), &knob);
    tip->requestClose();
    tip->doSetString(QStringLiteral("3.5 dB"), pointer, true, CVNToolTip::AboveLeft, {15, -15}, &knob);
    clock.advance(0.5);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->textField()->text(), QStringLiteral("3.5 dB"));

    // Zero delay closes at once, with the fade.
    tip->closeAfterDelay(0);
    clock.settle();
    EXPECT_FALSE(tip->window());
}

TEST_F(ValueTip, CloseNowHidesAtOnceAndKeepsTheSenderUntilTheTimer) {
    show(QStringLiteral("Center"), &knob);
    tip->closeAfterDelay(1);
    tip->closeNow();
    clock.settle();
    ASSERT_TRUE(tip->window());
    EXPECT_FALSE(tip->isVisible());
    EXPECT_EQ(tip->sender(), &knob);
    tip->updateWithString(QStringLiteral("0.10 R"), pointer, &knob);
    clock.settle();
    EXPECT_FALSE(tip->isVisible()) << "updates to a hidden tip are ignored";
    clock.advance(1.1);
    EXPECT_FALSE(tip->sender());
    EXPECT_FALSE(tip->window());
}

// A knob near an edge of the screen (the main window against its left edge) still shows its whole value: the tip
// goes to the other side of the pointer.
TEST_F(ValueTip, ATipThatWouldLeaveTheScreenGoesToTheOtherSideOfThePointer) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect area = screen->availableGeometry();
    struct Case {
        const char* what;
        int32_t code;
        QPointF offset, pointer;
        bool right, below; // the side of the pointer the tip ends on
    };
    const QPointF knobs(15, -15); // the knobs' placement: above left of the pointer
    const double midX = area.center().x(), midY = area.center().y();
    const Case cases[] = {
        {"left edge", CVNToolTip::AboveLeft, knobs, {area.left() + 6.0, midY}, true, false},
        {"top edge", CVNToolTip::AboveLeft, knobs, {midX, area.top() + 4.0}, false, true},
        {"top left corner", CVNToolTip::AboveLeft, knobs, {area.left() + 6.0, area.top() + 4.0}, true, true},
        {"right edge", CVNToolTip::BelowRight, {}, {area.right() - 6.0, midY}, false, true},
        {"inside", CVNToolTip::AboveLeft, knobs, {midX, midY}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tip->doSetString(QStringLiteral("-12.0dB"), c.pointer, true, c.code, c.offset, &knob);
        const QRect frame = tip->window()->geometry();
        EXPECT_TRUE(area.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_EQ(frame.left() >= c.pointer.x(), c.right);
        EXPECT_EQ(frame.top() >= c.pointer.y(), c.below);
    }
}

TEST_F(ValueTip, PlacementsAndDefaults) {
    struct Case {
        int32_t code;
        QPointF offset;
        QPointF topLeft; // for a content size of w x h, the pointer at (500, 400)
    };
    show(QStringLiteral("x"), &knob);
    const double w = tip->windowContentSize().width(), h = tip->windowContentSize().height();
    const Case cases[] = {
        {CVNToolTip::AboveLeft, {15, -15}, {500 - w - 15, 400 - h - 15}},
        {CVNToolTip::Above, {15, -15}, {500 - w / 2, 400 - h}}, // no offset
        {CVNToolTip::AboveRight, {0, 0}, {500, 400 - h}},
        {CVNToolTip::Right, {0, 0}, {500, 400 - h / 2}},
        {CVNToolTip::BelowRight, {0, 0}, {500, 400}},
        {CVNToolTip::Below, {0, 0}, {500 - w / 2, 400}},
        {CVNToolTip::BelowLeft, {5, 5}, {500 - w - 5, 405}}, // the waveform's: upper right corner left and down
        {CVNToolTip::Left, {0, 0}, {500 - w, 400 - h / 2}},
        {42, {5, 5}, {-5, 5 - h}}, // unknown: the screen origin minus the offset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        tip->updateWithString(QStringLiteral("x"), pointer, &knob); // keeps the window's size
        tip->doSetString(QStringLiteral("x"), pointer, false, c.code, c.offset, &knob);
        EXPECT_NEAR(tip->originFromPointInScreen(pointer).x(), c.topLeft.x(), 1e-9);
        EXPECT_NEAR(tip->originFromPointInScreen(pointer).y(), c.topLeft.y(), 1e-9);
    }
    tip->setDefaultCloseTimeout(0);
    EXPECT_EQ(tip->defaultCloseTimeout(), 60);
    tip->setDefaultCloseTimeout(-3);
    EXPECT_EQ(tip->defaultCloseTimeout(), 60);
    tip->setDefaultCloseTimeout(5);
    EXPECT_EQ(tip->defaultCloseTimeout(), 5);

    CVNToolTipTextField field;
    EXPECT_EQ(field.outlineColor(), CVNToolTipTextField::defaultOutlineColor());
    field.setOutlineColor(QColor(Qt::red));
    field.setOutlineColor(std::nullopt);
    EXPECT_EQ(field.outlineColor(), QColor::fromRgbF(0.925f, 0.925f, 0.925f, 1.0f));
}

// A knob shows its value while it is dragged, updates it, and lets it close a second after the release; the tip
// holds the knob weakly, so a knob that goes away leaves no sender behind.
TEST_F(ValueTip, AKnobShowsItsValueWhileDraggedAndTheTipForgetsAKnobThatGoes) {
    CVNValueTipPresenter::setShared(tip);
    auto knob = std::make_unique<GainKnobSlider>();
    knob->setMinValue(-96);
    knob->setMaxValue(24);
    knob->setDoubleValue(-12);
    auto send = [&](QEvent::Type type, QPointF at) {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, knob->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(knob.get(), &event);
        clock.settle();
    };
    send(QEvent::MouseButtonPress, {25, 25}); // near the centre: a straight-line drag
    EXPECT_EQ(tip->sender(), knob.get());
    EXPECT_EQ(tip->textField()->text(), QStringLiteral("-12.0dB"));
    send(QEvent::MouseMove, {25 + 2.5, 25}); // 2.5 of 75 points: +4 dB
    EXPECT_EQ(tip->textField()->text(), QStringLiteral("-8.0dB"));
    send(QEvent::MouseButtonRelease, {25 + 2.5, 25});
    clock.advance(0.9);
    EXPECT_TRUE(tip->isVisible());
    knob.reset();
    EXPECT_FALSE(tip->sender()) << "held weakly";
    clock.advance(0.2);
    EXPECT_FALSE(tip->window());
    CVNValueTipPresenter::setShared(nullptr);
}
