/*
 * Tests the menu for a mark's type, the value transformers behind the short label field, and the
 * text controls that ask a delegate before they give up the focus. The menu test works on a real
 * mark from the playback fixture, changing and reading it inside blocks that are waited for, and
 * drains the main queue after a menu action. The other tests need no song or mark.
 */
#include "playback/PlaybackFixture.h"

#include "model/CVNAudioMark.h"
#include "platform/foundation/ValueTransformer.h"
#include "ui/marks/MacMarksTextControls.h"
#include "ui/marks/MacMarksTypeMenu.h"
#include "ui/marks/ShortLabelTextFieldTransformers.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace vtest::playback;

namespace {

struct MarkControls : PlaybackFixture {};

// Titles come back in menu order, and an empty list means that nothing is checked.
QStringList checkedTitles(const MacMarksTypeMenu& menu) {
    QStringList titles;
    for (QAction* a : menu.actions())
        if (a->isChecked())
            titles.append(a->text());
    return titles;
}

// A delegate with switchable replies. Setting answers to false plays a delegate that does not
// support the question, and asked counts how often the question arrived.
struct Delegate : CVNFirstResponderProtocol {
    bool answers = true;
    bool allow = false;
    int asked = 0;
    bool respondsToShouldResignFirstResponder() const override { return answers; }
    bool cvnResponderShouldResignFirstResponder(QWidget*) override {
        ++asked;
        return allow;
    }
};

} // namespace

TEST_F(MarkControls, TheTypeMenuChecksTheMarksTypeAndChangesIt) {
    const auto song = addSong(QStringLiteral("Tone"), 4.0);
    const auto mark = controller->addAudioMarkToMediaItemLocalData(song, 1.0, QVariant());
    MacMarksTypeMenu menu;
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("Position Mark"));
    EXPECT_EQ(menu.actions()[1]->text(), QStringLiteral("Skip Mark"));
    EXPECT_EQ(menu.actions()[1]->toolTip(),
              QStringLiteral("Causes the audio playback to skip forward to the next audio mark."));
    menu.setAudioMark(mark);
    struct Case {
        int type;
        QStringList checked;
    };
    // Type 1 has no entry in this menu, so it must clear the check left by type 3 and leave none
    // set.
    for (const Case& c : {Case{3, {"Skip Mark"}}, Case{1, {}}, Case{2, {"Position Mark"}}}) {
        SCOPED_TRACE(c.type);
        cvnPerformBlockAndWait(mark, [&] { mark->setType(c.type); });
        menu.update();
        EXPECT_EQ(checkedTitles(menu), c.checked);
    }
    // The loop ended on type 2. Going back to 3 first makes sure that the 2 read at the end comes
    // from the triggered action.
    cvnPerformBlockAndWait(mark, [&] { mark->setType(3); });
    menu.actions()[0]->trigger();
    drainMain();
    int type = 0;
    cvnPerformBlockAndWait(mark, [&] { type = mark->type(); });
    EXPECT_EQ(type, 2);
}

TEST(MarkTextControls, ShortLabelTransformersAllowOnlyLoopAndPositionMarks) {
    registerShortLabelTextFieldTransformers();
    const auto enabled = platform::ValueTransformer::valueTransformerForName(
        QStringLiteral("ShortLabelTextFieldEnabledValueTransformer"));
    const auto hidden = platform::ValueTransformer::valueTransformerForName(
        QStringLiteral("ShortLabelTextFieldHiddenValueTransformer"));
    ASSERT_TRUE(enabled && hidden);
    // Types 1 and 2 show the field, also as the double 2.0. The text "1" and an invalid variant
    // count as not showing it, and the hidden transformer must give the exact opposite for each
    // value.
    const std::pair<QVariant, bool> cases[] = {
        {1, true},           {2, true},  {2.0, true}, {0, false},
        {3, false},          {4, false}, {-1, false}, {QStringLiteral("1"), false},
        {QVariant(), false},
    };
    for (const auto& [value, shows] : cases) {
        SCOPED_TRACE(value.toString().toStdString());
        EXPECT_EQ(enabled->transformedValue(value), QVariant(shows));
        EXPECT_EQ(hidden->transformedValue(value), QVariant(!shows));
    }
    EXPECT_FALSE(enabled->allowsReverseTransformation());
}

TEST(MarkTextControls, TheComboBoxAsksItsDelegateBeforeGivingUpTheFocus) {
    MacMarksComboBox box;
    EXPECT_TRUE(box.resignFirstResponder()) << "no delegate: like a plain combo box";
    Delegate delegate;
    box.setFirstResponderDelegate(&delegate);
    EXPECT_FALSE(box.resignFirstResponder());
    delegate.allow = true;
    EXPECT_TRUE(box.resignFirstResponder());
    delegate.answers = false;
    // The answer is set to a refusal as well, so the box can resign only because the question is
    // not supported.
    delegate.allow = false;
    EXPECT_TRUE(box.resignFirstResponder()) << "a delegate without the question";

    // The text field resigns after an edit when the delegate says so.
    QWidget window;
    auto* field = new MacMarksTextField(&window);
    auto* other = new QLineEdit(&window);
    Q_UNUSED(other);
    window.show();
    // A widget has the focus only inside the active window. Without this the last check would pass
    // even if the field had never been focused.
    QApplication::setActiveWindow(&window);
    Delegate fieldDelegate;
    fieldDelegate.allow = true;
    field->setFirstResponderDelegate(&fieldDelegate);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("Bridge"));
    QTest::keyClick(field, Qt::Key_Return);
    // The number of questions is left open; what matters is that the field asked before it
    // resigned.
    EXPECT_GE(fieldDelegate.asked, 1);
    EXPECT_FALSE(field->hasFocus());
}
