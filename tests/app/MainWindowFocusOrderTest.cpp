/*
 * Checks the keyboard focus order and the spoken names that MainWindowFocusOrder gives a window.
 * The test builds a small imitation of the main window with three regions, deliberately creating
 * widgets in an order unlike their layout. It installs the order over the regions, compares the
 * computed chain, then presses Tab for real and compares where focus lands. Accessible names are
 * checked last, on the widgets present at install and on a pane that is added later.
 */
#include "app/MainWindowFocusOrder.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// The text doubles as the object name. Strong focus is set outright, so the button accepts Tab and
// click whatever default the platform's style gives push buttons.
QPushButton* focusOrderButton(const QString& name) {
    auto* b = new QPushButton(name);
    b->setObjectName(name);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

} // namespace

// Tab reads the window as a musician does: region by region, and in each region group by group, row by row from the
// left, whatever order the panes made their controls in; a pane that only takes clicks and a disabled control are
// passed over; containers named by identifiers get words, labels their text, views and empty labels known only by
// identifiers their words.
TEST(MainWindowFocusOrder, TabFollowsTheRegionsInReadingOrderWhateverTheOrderControlsWereMadeIn) {
    // The accessible name repeats the object name here, as it does on the bottom bar and the title
    // label. Such a copied identifier is what the order is expected to replace or clear.
    QWidget window;
    window.setObjectName(QStringLiteral("mainWindow"));
    window.setAccessibleName(QStringLiteral("mainWindow"));
    window.setWindowTitle(QStringLiteral("Vellora"));
    auto* column = new QVBoxLayout(&window);
    // Made bottom first, and each row from the right: the order Qt would give Tab.
    auto* bottom = new QWidget;
    bottom->setObjectName(QStringLiteral("bottomToolbarContainerView"));
    bottom->setAccessibleName(QStringLiteral("bottomToolbarContainerView"));
    auto* bottomRow = new QHBoxLayout(bottom);
    QPushButton* next = focusOrderButton(QStringLiteral("Next"));
    QPushButton* play = focusOrderButton(QStringLiteral("Play"));
    QPushButton* previous = focusOrderButton(QStringLiteral("Previous"));
    QPushButton* off = focusOrderButton(QStringLiteral("Off"));
    // A disabled button stays in the computed chain, but Qt skips it when Tab is pressed. That is
    // why the two expected lists below differ by this one widget.
    off->setEnabled(false);
    bottomRow->addWidget(previous);
    bottomRow->addWidget(play);
    bottomRow->addWidget(off);
    bottomRow->addWidget(next);

    auto* middle = new QWidget;
    auto* split = new QHBoxLayout(middle);
    auto* right = new QWidget;
    auto* rightColumn = new QVBoxLayout(right);
    auto* table = new QTreeWidget;
    table->setObjectName(QStringLiteral("songs"));
    auto* filter = new QLineEdit;
    filter->setObjectName(QStringLiteral("filter"));
    rightColumn->addWidget(filter);
    rightColumn->addWidget(table);
    auto* left = new QWidget;
    auto* leftColumn = new QVBoxLayout(left);
    auto* tree = new QTreeWidget;
    tree->setObjectName(QStringLiteral("playlists"));
    QPushButton* add = focusOrderButton(QStringLiteral("Add Playlist"));
    leftColumn->addWidget(tree);
    leftColumn->addWidget(add);
    split->addWidget(left);
    split->addWidget(right);
    // It belongs to the middle region but sits in no layout, and its click-only policy must keep
    // it out of both the chain and the Tab walk.
    auto* clickOnly = new QWidget(middle);
    clickOnly->setFocusPolicy(Qt::ClickFocus);

    auto* top = new QWidget;
    auto* topRow = new QHBoxLayout(top);
    QPushButton* library = focusOrderButton(QStringLiteral("Library"));
    QPushButton* waveform = focusOrderButton(QStringLiteral("Waveform"));
    auto* title = new QLabel(QStringLiteral("Song Title"));
    title->setObjectName(QStringLiteral("titleTextField"));
    title->setAccessibleName(QStringLiteral("titleTextField"));
    auto* time = new QLabel(QStringLiteral("0:01.000"));
    time->setObjectName(QStringLiteral("currentTimeTextField"));
    // This name differs from the object name, so it counts as a caption given on purpose and must
    // survive.
    time->setAccessibleName(QStringLiteral("Current time"));
    topRow->addWidget(waveform);
    topRow->addWidget(title);
    topRow->addWidget(time);
    auto* empty = new QLabel;
    empty->setObjectName(QStringLiteral("loopInfoDisplayTextField"));
    topRow->addWidget(empty);
    topRow->addWidget(library);

    column->addWidget(top);
    column->addWidget(middle);
    column->addWidget(bottom);
    window.resize(640, 480);
    // The list gives the regions from top to bottom. Installing comes after the layouts are
    // filled, so the widgets are already in place.
    MainWindowFocusOrder* order = MainWindowFocusOrder::install(&window, {top, middle, bottom});
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // Top reads waveform before library although library was made first. In the middle, the whole
    // left column (tree, add) comes before the right one (filter, table), rather than row by row
    // across both.
    const QList<QWidget*> expected = {waveform, library, tree, add, filter, table, previous, play, off, next};
    EXPECT_EQ(order->chain(), expected);

    waveform->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return waveform->hasFocus(); }));
    QList<QWidget*> reached{waveform};
    // Eight presses from the waveform button give nine widgets in all, which is the chain of ten
    // less the disabled button.
    for (int i = 0; i < 8; ++i) {
        QWidget* from = QApplication::focusWidget();
        ASSERT_TRUE(from);
        QTest::keyClick(from, Qt::Key_Tab);
        // Waiting for focus to leave the old widget keeps a slow focus change from being recorded
        // as the same widget twice.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return QApplication::focusWidget() != from; }));
        reached.append(QApplication::focusWidget());
    }
    const QList<QWidget*> tabbed = {waveform, library, tree, add, filter, table, previous, play, next};
    EXPECT_EQ(reached, tabbed);
    EXPECT_FALSE(reached.contains(clickOnly));

    EXPECT_EQ(window.accessibleName(), QString()) << "a window is called by its title";
    EXPECT_EQ(bottom->accessibleName(), QStringLiteral("Bottom Toolbar"));
    EXPECT_EQ(title->accessibleName(), QString()) << "a label is called by its text";
    EXPECT_EQ(time->accessibleName(), QStringLiteral("Current time")) << "a caption given stays";
    EXPECT_EQ(empty->accessibleName(), QStringLiteral("Loop Info Display")) << "an empty label known by its identifier";

    // A pane made and polished apart, then put into the window: its views are named as it arrives.
    auto* pane = new QWidget;
    auto* overlay = new QWidget(pane);
    overlay->setObjectName(QStringLiteral("songTitleAndNoteView"));
    pane->ensurePolished();
    overlay->ensurePolished();
    // Polishing alone must leave the name empty. Otherwise the last expectation could pass without
    // the move into the window having done anything.
    ASSERT_EQ(overlay->accessibleName(), QString());
    pane->setParent(middle);
    // The words come from splitting the identifier at its capitals and dropping the closing
    // "View". In the same way "bottomToolbarContainerView" became "Bottom Toolbar".
    EXPECT_EQ(overlay->accessibleName(), QStringLiteral("Song Title And Note"));
}
