/*
 * Checks what a screen reader gets from the toolkit's widgets, and that keyboard focus can be
 * seen. A fixture puts the controls into one real, shown window, and its tree walk collects the
 * accessible objects reachable from that window, so a control that exists but is not exposed fails
 * the test. The first test compares role and name for each control, then drives the knob, stepper
 * and toggle and checks that widget and accessible object agree. The second compares pictures
 * taken before and after focus arrives. The readout label has its own test and window, because its
 * name follows the text it shows.
 */
#include "ui/toolkit/CVNMacScrollViews.h"
#include "ui/toolkit/CVNMacStepper.h"
#include "ui/toolkit/CVNMacUIImageView.h"
#include "ui/toolkit/CVNReadoutLabel.h"
#include "ui/toolkit/CVNSmallControls.h"
#include "ui/toolkit/VelloraKnobSlider.h"
#include "ui/toolkit/VelloraMacButton.h"
#include "ui/toolkit/VelloraSecondsRulerView.h"
#include "ui/toolkit/VelloraWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QTest>
#include <gtest/gtest.h>
#include <set>

namespace {

// A window holding one of every toolkit control, as a pane would place them.
struct ControlsWindow : ::testing::Test {
    QWidget window;
    // Must stay declared after the window and before the controls: members are initialised in this
    // order, the layout needs the window as its parent, and each add() call below uses the layout.
    QHBoxLayout* row = new QHBoxLayout(&window);
    VelloraMacButton* iconButton = add(new VelloraMacButton);
    VelloraMacButton* toggle = add(new VelloraMacButton);
    VelloraMacButton* titled = add(new VelloraMacButton);
    CVNNSButton* plainButton = add(new CVNNSButton);
    VelloraKnobSlider* knob = add(new VelloraKnobSlider);
    CVNMacStepper* stepper = add(new CVNMacStepper);
    CVNMacSlider* slider = add(new CVNMacSlider(Qt::Horizontal));
    CVNMacScroller* scroller = add(new CVNMacScroller(Qt::Vertical));
    VelloraSecondsRulerView* ruler = add(new VelloraSecondsRulerView);
    CVNMacUIImageView* image = add(new CVNMacUIImageView);
    VelloraMacImageView* macImage = add(new VelloraMacImageView);

    // Adding to a layout installed on the window also makes the window the widget's parent, so the
    // window deletes the controls and the fixture's pointers need no cleanup. Returning the
    // concrete type lets a member be created and placed in one expression.
    template <class T> T* add(T* w) {
        row->addWidget(w);
        return w;
    }
    void SetUp() override {
        iconButton->setVelloraButtonType("roundSmall");
        // No text or accessible name is set here, so the expected name can only come from the
        // label type: "labelLoopOnce" has to be read out as "Loop Once".
        iconButton->setVelloraButtonLabelType("labelLoopOnce");
        toggle->setVelloraButtonType("rounded");
        toggle->setVelloraButtonLabelType("labelToggleMarks");
        // Checkable is what separates this button from the others for a reader: the role table
        // expects CheckBox here and Button for the rest.
        toggle->setCheckable(true);
        titled->setVelloraButtonType("rounded");
        // The ampersand marks the keyboard mnemonic and must not be read out; the expected name is
        // "Save".
        titled->setText("&Save");
        // The tool tip is the only wording this button is given, so it has to serve as the
        // accessible name.
        plainButton->setToolTip("Open the library");
        knob->setKnobSliderType("pan");
        knob->setMinValue(-1);
        knob->setMaxValue(1);
        knob->setDoubleValue(0.25);
        stepper->setMinValue(0);
        stepper->setMaxValue(10);
        stepper->setValue(3);
        slider->setRange(0, 100);
        ruler->setMinimumSize(120, 20);
        window.show();
        // Keyboard focus goes to widgets of the active window only, so without this the focus test
        // could not rely on hasFocus(). A failed assertion on the next line keeps the test body
        // from running.
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Every accessible object below the window, by the widget it stands for.
    static void walk(QAccessibleInterface* node, std::map<QObject*, QAccessibleInterface*>& found, int depth = 0) {
        // Stops at a missing interface and bounds the recursion: the window is depth 0, so nodes
        // down to depth 20 are recorded and anything deeper is ignored.
        if (!node || depth > 20)
            return;
        // The map borrows the interfaces, which Qt's accessibility cache owns. If two nodes report
        // the same object, the one visited later replaces the earlier.
        found[node->object()] = node;
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i), found, depth + 1);
    }
};

// Walks the tree once and looks controls up by widget pointer, so the test proves that a reader
// can get to each control from the window, not merely that an interface can be created for it.
TEST_F(ControlsWindow, EveryControlHasARoleAndANameAndKnobAndStepperAValue) {
    std::map<QObject*, QAccessibleInterface*> found;
    walk(QAccessible::queryAccessibleInterface(&window), found);
    const struct {
        const char* what;
        QWidget* control;
        std::set<QAccessible::Role> roles;
        const char* name; // empty: any non-empty name
    } rows[] = {
        {"icon button", iconButton, {QAccessible::Button}, "Loop Once"},
        {"toggle button", toggle, {QAccessible::CheckBox}, "Toggle Marks"},
        {"titled button", titled, {QAccessible::Button}, "Save"},
        {"plain button", plainButton, {QAccessible::Button}, "Open the library"},
        {"knob", knob, {QAccessible::Slider}, "Pan"},
        {"stepper", stepper, {QAccessible::SpinBox}, ""},
        {"stepper up", stepper->incrementButton(), {QAccessible::Button}, "Increment"},
        {"stepper down", stepper->decrementButton(), {QAccessible::Button}, "Decrement"},
        {"slider", slider, {QAccessible::Slider}, ""},
        {"scroller", scroller, {QAccessible::ScrollBar}, ""},
        {"ruler", ruler, {QAccessible::Graphic}, ""},
        {"image", image, {QAccessible::Graphic}, ""},
        {"image view", macImage, {QAccessible::Graphic}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto it = found.find(row.control);
        // Fatal on purpose: it ends the test at the first unreachable control, so the found[...]
        // lookups further down cannot insert and then dereference a null entry.
        ASSERT_NE(it, found.end()) << "not reached from the window";
        QAccessibleInterface* a = it->second;
        EXPECT_TRUE(row.roles.count(a->role())) << "role " << int(a->role());
        const QString name = a->text(QAccessible::Name);
        EXPECT_FALSE(name.isEmpty());
        // An empty expected name skips the exact comparison; the check above still demands some
        // name.
        if (*row.name) {
            EXPECT_EQ(name, QString(row.name));
        }
    }

    QAccessibleValueInterface* knobValue = found[knob]->valueInterface();
    ASSERT_NE(knobValue, nullptr);
    EXPECT_DOUBLE_EQ(knobValue->currentValue().toDouble(), 0.25);
    EXPECT_DOUBLE_EQ(knobValue->minimumValue().toDouble(), -1);
    EXPECT_DOUBLE_EQ(knobValue->maximumValue().toDouble(), 1);
    knobValue->setCurrentValue(-0.5); // a screen reader sets it
    EXPECT_DOUBLE_EQ(knob->doubleValue(), -0.5);
    QAccessibleValueInterface* stepperValue = found[stepper]->valueInterface();
    ASSERT_NE(stepperValue, nullptr);
    EXPECT_DOUBLE_EQ(stepperValue->currentValue().toDouble(), 3);
    // The interface fetched before the click is read again after it, so the value must be looked
    // up live: 3 becomes 4 without a new query.
    QTest::mouseClick(stepper->incrementButton(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(stepperValue->currentValue().toDouble(), 4);

    // The toggle reports its state and toggles by its action.
    QAccessibleInterface* toggleA = found[toggle];
    EXPECT_TRUE(toggleA->state().checkable);
    EXPECT_FALSE(toggleA->state().checked);
    ASSERT_NE(toggleA->actionInterface(), nullptr);
    toggleA->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(toggleA->state().checked);
}

TEST_F(ControlsWindow, AFocusedControlDrawsAFocusRing) {
    // The controls the toolkit draws itself (the slider and scroller keep the style's own focus drawing).
    const QList<QWidget*> focusable = {iconButton, titled, toggle, knob, stepper->incrementButton()};
    for (QWidget* control : focusable) {
        SCOPED_TRACE(control->metaObject()->className());
        ASSERT_NE(control->focusPolicy() & Qt::TabFocus, 0);
        // Takes focus away from the control first, otherwise the "unfocused" picture could already
        // contain the ring and the comparison would fail.
        window.setFocus();
        const QImage unfocused = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus());
        // Any differing pixel passes; the test does not pin the ring's shape or colour.
        EXPECT_NE(control->grab().toImage(), unfocused);
    }
}

// A readout (a title, a time, a tempo) is read by what it shows, however its owner sets the text, its caption
// describing it; while it shows nothing, by its caption. The caption stays its accessible name for whoever looks it up.
TEST(ReadoutLabel, AReaderHearsWhatItShowsWithItsCaptionAsDescription) {
    QWidget window;
    auto* readout = new CVNReadoutLabel(QStringLiteral("Current time"), &window);
    // QLabel::setText is not virtual, so calls through this pointer run QLabel's own version. The
    // accessible name has to follow the text even then.
    QLabel* asLabel = readout; // the owners keep QLabel pointers
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(readout);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::StaticText);
    // The rows cover the cases that decide the name: blank or whitespace-only text falls back to
    // the caption, markup is stripped when the format treats it as rich text but read literally as
    // plain text, and a line break becomes a space.
    const struct {
        const char* shown;
        Qt::TextFormat format;
        const char* name;
    } rows[] = {
        {"", Qt::AutoText, "Current time"},
        {"  \n ", Qt::PlainText, "Current time"},
        {"0:01.250", Qt::AutoText, "0:01.250"},
        {"-0:06.750", Qt::PlainText, "-0:06.750"},
        {"<b>Reader</b> Song", Qt::AutoText, "Reader Song"},
        {"<b>Reader</b>", Qt::PlainText, "<b>Reader</b>"},
        {"A | 0:02.000\nlooping", Qt::AutoText, "A | 0:02.000 looping"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        asLabel->setTextFormat(row.format);
        asLabel->setText(QString::fromUtf8(row.shown));
        EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8(row.name));
        EXPECT_EQ(a->text(QAccessible::Value), QString::fromUtf8(row.name));
        EXPECT_EQ(a->text(QAccessible::Description), QStringLiteral("Current time"));
        // The widget property and the interface's name differ by design: the property keeps the
        // caption while the interface reports the shown text.
        EXPECT_EQ(readout->accessibleName(), QStringLiteral("Current time"));
    }
    // An explicitly set description takes precedence over the caption.
    readout->setAccessibleDescription(QStringLiteral("Where the playhead is"));
    EXPECT_EQ(a->text(QAccessible::Description), QStringLiteral("Where the playhead is"));
}

} // namespace
