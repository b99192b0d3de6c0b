/*
 * Drives the playback menu items, their shortcuts and the editors of a shown main window, and
 * checks what reaches the song and the player. The fixture joins a delegate, an app controller and
 * a built window to the media and playback controllers of its base, then loads one 8 s song and
 * waits until the player is ready. Tests enter by an outlet's menu item, by an action sent along
 * the responder chain, or by a key given to the focused widget. Results are read back from the
 * song's playback params or the playback controller once the main loop has been drained. Tear-down
 * releases the users of the window and of the controllers before the things they use.
 */
#include "playback/PlaybackFixture.h"

#include "FixtureServices.h"

#include "app/AppController.h"
#include "app/AppDelegate.h"
#include "app/AppPanes.h"
#include "app/MainWindowInterface.h"
#include "platform/appkit/MenuValidation.h"
#include "platform/appkit/Window.h"
#include "ui/toolkit/CVNMacUIView.h"
#include "ui/toolkit/CVNPaneServices.h"
#include "ui/toolkit/VelloraWindow.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTextEdit>
#include <gtest/gtest.h>

using namespace vtest::playback;

// Qt's own first step of a key press: the shortcut override, and the shortcut when nobody overrides it.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text, bool autorep, ushort count);

namespace {

// A key pressed while `widget` has the focus, as the window system delivers it: a shortcut takes it unless the
// focused widget overrides, else the widget gets the press and the release.
void pressKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Only Space carries text here, so it is the one key an editor can insert as a character;
    // arrows, Return and Enter have to work by their key code.
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString();
    // True means a shortcut consumed the key. The widget must then see neither press nor release,
    // or one key would act twice.
    if (qt_sendShortcutOverrideEvent(widget, 0, key, modifiers, text, false, 1))
        return;
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &release);
}

struct AppDelegateTest : PlaybackFixture {
    // Owns the built interface; the app controller is handed only the raw pointer, so it must be
    // released first.
    std::unique_ptr<MainWindowInterface> ui;
    AppDelegate::Ptr delegate;
    AppController::Ptr appController;
    SongPtr song;

    void SetUp() override {
        PlaybackFixture::SetUp();
        make();
        installFixtureServices(controller, apc);
        delegate = std::make_shared<AppDelegate>();
        delegate->setCvnMediaController(controller);
        delegate->setAudioPlaybackController(apc);
        // Comes after both setters, so the delegate already holds its controllers when it installs
        // the playback controller.
        delegate->installPlaybackController();
        ui.reset(MainWindowInterface::build());
        delegate->setWindow(ui->window);
        appController = std::make_shared<AppController>();
        appController->setInterface(ui.get());
        delegate->awakeFromNib(ui->menuItems);
        // The panes are made before a song is current.
        appController->awakeFromNib();
        ui->window->show();
        ui->window->activateWindow();
        // The toolkit's main window is named explicitly, while the wait below covers Qt's own
        // active window, which window shortcuts depend on. A fatal failure in here skips the test
        // body, but TearDown still runs.
        appkit::Window::setMainWindow(ui->window);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return QApplication::activeWindow() == ui->window; }));
        focusModeView();
        song = addSong(QStringLiteral("Tone"), 8.0);
        apc->setCurrentItemLocalData(song);
        // Ready alone could belong to whatever the player held before; comparing the URL as well
        // ties the state to this song.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] {
            return player()->playerURL() == song->cachedAudioDataURLAsURL() &&
                   player()->status() == CVNAudioPlayerStatusReady;
        }));
        drainMain();
    }
    void TearDown() override {
        // Set-up may have ended early, so the controller is tested before it is asked anything.
        if (apc && apc->isPlaying())
            apc->stop();
        drainMain();
        // The app controller goes before the interface it points to, and the delegate lets go of
        // the playback controller before it is released itself. The pane services and the shared
        // controller provider are process-wide; left in place they would carry this test's objects
        // into the next one. The base comes last because it made the controllers used above.
        appController.reset();
        ui.reset();
        delegate->setAudioPlaybackController(nullptr);
        delegate.reset();
        CVNPaneServices::install(nullptr);
        AudioPlaybackController::setSharedControllerProvider({});
        PlaybackFixture::TearDown();
    }
    QWidget* modeView() { return appController->velloraModeViewController()->view(); }
    void focusModeView() {
        ui->window->makeFirstResponder(modeView());
        drainMain();
    }
    // The value is read in the block run for the params object. The call returns only after the
    // block has run, which is what allows the local to be captured by reference.
    float param(const QString& key) {
        const auto params = song->playbackParams();
        float v = 0;
        cvnPerformBlockAndWait(params, [&] { v = params->valueForKey(key).toFloat(); });
        return v;
    }
    // Drains after the write, so that observers have seen the new value before a command starts
    // from it.
    void setParam(const QString& key, float value) {
        write(song->playbackParams(), key, value);
        drainMain();
    }
    void setPosition(double seconds) {
        apc->setMediaItemCurrentPosition(seconds);
        drainMain();
    }
    // Fires the item without validating it, so its enabled state is that of the last validation,
    // and Qt ignores trigger() on a disabled action. The assertion leaves only this helper; the
    // calling test goes on.
    void trigger(const char* outlet) {
        QAction* item = ui->item(QString::fromLatin1(outlet));
        ASSERT_TRUE(item) << outlet;
        item->trigger();
        drainMain();
    }
};

} // namespace

// Checks two links for each item: the action the item sends, and the object in the responder chain
// that answers that action.
TEST_F(AppDelegateTest, EveryPlaybackItemTravelsTheChainToItsHandler) {
    const std::pair<const char*, const char*> rows[] = {
        {"previousMarkMenuItem", "moveLeft:"},
        {"nextMarkMenuItem", "moveRight:"},
        {"forwardMenuItem", "moveWordRight:"},
        {"reverseMenuItem", "moveWordLeft:"},
        {"extendLoopToPreviousMark", "moveWordLeftAndModifySelection:"},
        {"extendLoopToNextMark", "moveWordRightAndModifySelection:"},
        {"replayMenuItem", "moveLeftAndModifySelection:"},
        {"skipMenuItem", "moveRightAndModifySelection:"},
        {"increaseTempoMenuItem", "moveUp:"},
        {"fineIncreaseTempoMenuItem", "moveUpAndModifySelection:"},
        {"decreaseTempoMenuItem", "moveDown:"},
        {"fineDecreaseTempoMenuItem", "moveDownAndModifySelection:"},
        {"increasePitchMenuItem", "moveToBeginningOfDocument:"},
        {"fineIncreasePitchMenuItem", "moveToBeginningOfDocumentAndModifySelection:"},
        {"decreasePitchMenuItem", "moveToEndOfDocument:"},
        {"fineDecreasePitchMenuItem", "moveToEndOfDocumentAndModifySelection:"},
        {"deleteMenuItem", "deleteSelection:"},
        {"previousTrackMenuItem", "moveToBeginningOfLine:"},
        {"nextTrackMenuItem", "moveToEndOfLine:"},
        {"startOfTrackMenuItem", "moveToBeginningOfLineAndModifySelection:"},
        {"endOfTrackMenuItem", "moveToEndOfLineAndModifySelection:"},
        {"selectNextMarkMenuItem", "moveWordForwardAndModifySelection:"},
        {"selectPreviousMarkMenuItem", "moveWordBackwardAndModifySelection:"},
    };
    // A literal count, so an outlet added to the app's list fails here until the number, and with
    // it the table, is brought up to date.
    ASSERT_EQ(AppDelegate::playbackMenuItemOutlets().size(), 23);
    for (const auto& [outlet, action] : rows) {
        SCOPED_TRACE(outlet);
        QAction* item = ui->item(QString::fromLatin1(outlet));
        ASSERT_TRUE(item);
        EXPECT_EQ(appkit::MenuValidation::actionOf(item), QString::fromLatin1(action));
        // Validation works out the enabled state from the present chain, so it has to precede the
        // isEnabled() checks.
        appkit::MenuValidation::validateItem(item);
        if (QLatin1String(action) == QLatin1String("deleteSelection:")) {
            // Only the library browser answers it; without one in the chain the item is disabled.
            EXPECT_EQ(appkit::targetForAction(QString::fromLatin1(action)), nullptr);
            EXPECT_FALSE(item->isEnabled());
        } else {
            EXPECT_EQ(appkit::targetForAction(QString::fromLatin1(action)), delegate.get());
            EXPECT_TRUE(item->isEnabled());
        }
    }
    // The skip item reads "Skip" whenever it is validated, whatever was set before.
    QAction* skip = ui->item(QStringLiteral("skipMenuItem"));
    // A foreign title goes in first; otherwise the check could pass on a title that validation
    // never wrote.
    skip->setText(QStringLiteral("Skip 5 s"));
    appkit::MenuValidation::validateItem(skip);
    EXPECT_EQ(skip->text(), QStringLiteral("Skip"));
}

// The plain items step tempo by 5 and pitch by 1, the fine ones by 1 and 0.01: from tempo 10 the
// results are 15 or 11 upwards, and from pitch 2 they are 3 or 2.01.
TEST_F(AppDelegateTest, TempoAndPitchItemsStepTheSong) {
    struct Row {
        const char* outlet;
        const char* key;
        float from, to;
    } const rows[] = {
        {"increaseTempoMenuItem", "tempo", 10, 15}, {"fineIncreaseTempoMenuItem", "tempo", 10, 11},
        {"decreaseTempoMenuItem", "tempo", 10, 5},  {"fineDecreaseTempoMenuItem", "tempo", 10, 9},
        {"increasePitchMenuItem", "pitch", 2, 3},   {"fineIncreasePitchMenuItem", "pitch", 2, 2.01f},
        {"decreasePitchMenuItem", "pitch", 2, 1},   {"fineDecreasePitchMenuItem", "pitch", 2, 1.99f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.outlet);
        // Each row writes its own start value, so no row builds on the result of the one before.
        setParam(QString::fromLatin1(r.key), r.from);
        trigger(r.outlet);
        EXPECT_NEAR(param(QString::fromLatin1(r.key)), r.to, 1e-4);
    }
}

TEST_F(AppDelegateTest, PositionItemsNudgeAndJumpWithinThePlaybackRange) {
    const double start = apc->playbackStartTime();
    const double end = apc->playbackEndTime();
    ASSERT_GT(end, start + 1);
    // Forward and reverse move by 10 ms and stop at the range's ends. From end - 0.005 a full step
    // would reach end + 0.005, so the expected position is end itself. Skip and replay have no
    // fixed target here, only a sign for their direction.
    struct Row {
        const char* outlet;
        double from;
        double to; // NaN: only the direction counts
        int direction;
    } const rows[] = {
        {"forwardMenuItem", 2.0, 2.01, 0},        {"reverseMenuItem", 2.0, 1.99, 0},
        {"forwardMenuItem", end, end, 0},         {"reverseMenuItem", start, start, 0},
        {"forwardMenuItem", end - 0.005, end, 0}, {"reverseMenuItem", start + 0.005, start, 0},
        {"startOfTrackMenuItem", 3.0, start, 0},  {"endOfTrackMenuItem", 3.0, end, 0},
        {"skipMenuItem", 3.0, NAN, +1},           {"replayMenuItem", 3.0, NAN, -1},
    };
    // Positions land on sample frames: within a frame of what was asked.
    constexpr double kFrame = 1.0 / 44100 + 1e-9;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.outlet << " from " << r.from);
        setPosition(r.from);
        // Confirms that the start position was taken; a clipped start would make the comparison
        // after the command meaningless.
        ASSERT_NEAR(apc->mediaItemCurrentPosition(), r.from, kFrame);
        trigger(r.outlet);
        // Two frames are allowed because start and result can each be rounded to a frame: about 45
        // µs in all, far below the 10 ms step. With a direction, the product turns a move the
        // right way positive: a replay from 3.0 that landed on 1.0 gives (1.0 - 3.0) * -1 = 2.
        if (r.direction == 0)
            EXPECT_NEAR(apc->mediaItemCurrentPosition(), r.to, 2 * kFrame);
        else
            EXPECT_GT((apc->mediaItemCurrentPosition() - r.from) * r.direction, 0.0);
    }
}

TEST_F(AppDelegateTest, PlayOrPauseStartsAndStopsTheSongThroughTheChain) {
    // Sent with neither target nor sender, so the handler has to be found along the chain.
    ASSERT_TRUE(appkit::sendAction(QStringLiteral("playOrPause:"), nullptr, nullptr));
    // A position past 0.1 s shows that playback really advances and that more than the flag has
    // changed.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->isPlaying() && apc->mediaItemCurrentPosition() > 0.1; }));
    trigger("playOrPauseAction");
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !apc->isPlaying(); }));
}

TEST_F(AppDelegateTest, ATextFieldBeingEditedKeepsItsKeys) {
    setParam(QStringLiteral("tempo"), 10);
    // Without a text field the arrow reaches the tempo command.
    pressKey(modeView(), Qt::Key_Up);
    drainMain();
    // The control for the rest of the test: 10 plus one step of 5 is 15, so the shortcut is live,
    // and a tempo still at 15 later means that the field kept its keys.
    ASSERT_NEAR(param(QStringLiteral("tempo")), 15, 1e-4) << "the shortcut works here";

    // The mode view is the field's parent, so it owns the field, and a key event the field ignored
    // would be passed on to that view.
    auto* field = new QLineEdit(QStringLiteral("Verse two"), modeView());
    field->show();
    ui->window->makeFirstResponder(field);
    field->setCursorPosition(5);
    setPosition(2.0);
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{Qt::Key_Up, Qt::NoModifier},        {Qt::Key_Down, Qt::ShiftModifier},
                {Qt::Key_Up, Qt::ControlModifier},   {Qt::Key_Right, Qt::AltModifier},
                {Qt::Key_Left, Qt::ControlModifier}, {Qt::Key_Space, Qt::NoModifier},
                {Qt::Key_Left, Qt::NoModifier}};
    for (const auto& k : keys)
        pressKey(field, k.key, k.modifiers);
    drainMain();
    EXPECT_NEAR(param(QStringLiteral("tempo")), 15, 1e-4);
    EXPECT_NEAR(param(QStringLiteral("pitch")), 0, 1e-4);
    // 2.0 s is exactly 88200 frames at 44100 Hz, so rounding to a frame moves nothing and even one
    // 10 ms nudge would show.
    EXPECT_NEAR(apc->mediaItemCurrentPosition(), 2.0, 1e-6);
    EXPECT_FALSE(apc->isPlaying());
    EXPECT_TRUE(field->text().contains(QLatin1Char(' '))) << "space typed into the field";
    EXPECT_NE(field->cursorPosition(), field->text().size()) << "the last Left moved the insertion point";
}

// Return and Enter end the edit in every kind of editor of the window (a playlist's or a mark's name, the library
// search, a note, a value of the equalizer or a sheet, a song's cell) and never reach Play or Pause; with no editor
// focused, Return still plays.
TEST_F(AppDelegateTest, ReturnAndEnterEndTheEditInEveryEditorAndPlayOnlyOutsideThem) {
    QAction* playOrPause = ui->menuItems.value(QStringLiteral("playOrPauseAction"));
    ASSERT_TRUE(playOrPause);
    // Counts triggers of the item itself, so a Return that leaked is noticed even if playback did
    // not start.
    int played = 0;
    QObject::connect(playOrPause, &QAction::triggered, [&] { ++played; });

    auto* line = new QLineEdit(QStringLiteral("Practice"), modeView());
    int lineEnded = 0;
    QObject::connect(line, &QLineEdit::returnPressed, [&] { ++lineEnded; });
    auto* plain = new QPlainTextEdit(QStringLiteral("note"), modeView());
    auto* rich = new QTextEdit(QStringLiteral("note"), modeView());
    auto* spin = new QDoubleSpinBox(modeView());
    int spinEnded = 0;
    QObject::connect(spin, &QDoubleSpinBox::editingFinished, [&] { ++spinEnded; });
    auto* table = new QTableWidget(1, 1, modeView());
    table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Song")));
    // The list's type is spelled out because the pointers have different classes and no common
    // type would be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{line, plain, rich, spin, table})
        w->show();

    // Return and the keypad's Enter are separate key codes, and Enter arrives with the keypad
    // modifier, so each editor is tried with both.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}};
    for (const auto& k : keys) {
        ui->window->makeFirstResponder(line);
        pressKey(line, k.key, k.modifiers);
        ui->window->makeFirstResponder(plain);
        pressKey(plain, k.key, k.modifiers);
        ui->window->makeFirstResponder(rich);
        pressKey(rich, k.key, k.modifiers);
        spin->setFocus();
        // Focus may rest on the box or on a child inside it; the key is then sent to whichever
        // holds it.
        ASSERT_TRUE(spin->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == spin);
        const int spinBefore = spinEnded; // leaving the box ends an edit too
        pressKey(QApplication::focusWidget(), k.key, k.modifiers);
        EXPECT_EQ(spinEnded, spinBefore + 1) << "the key ends the value's edit";
        // A cell being edited: the name typed is committed by the key.
        table->setFocus();
        table->editItem(table->item(0, 0));
        // The table makes the cell's editor itself and gives it the focus, so the focus widget is
        // how the test gets hold of it.
        auto* cell = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_TRUE(cell) << "the cell's editor has the focus";
        // The key code is part of the text, so the second pass cannot succeed on the name
        // committed by the first.
        cell->setText(QStringLiteral("Renamed %1").arg(int(k.key)));
        pressKey(cell, k.key, k.modifiers);
        // Qt's item delegate commits on Return through a queued call, so the cell has its new text
        // only after the loop has run.
        drainMain();
        EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("Renamed %1").arg(int(k.key)));
    }
    drainMain();
    EXPECT_EQ(played, 0) << "an editor's Return reached Play or Pause";
    EXPECT_FALSE(apc->isPlaying());
    // One returnPressed for each of the two keys.
    EXPECT_EQ(lineEnded, 2);
    EXPECT_EQ(plain->toPlainText().count(QLatin1Char('\n')), 2) << "Return is a new line in a note";
    EXPECT_EQ(rich->toPlainText().count(QLatin1Char('\n')), 2);

    // Outside the editors Return is Play or Pause again.
    focusModeView();
    pressKey(modeView(), Qt::Key_Return);
    // The same counter now moves, which shows that the zero above was not due to a dead shortcut.
    EXPECT_EQ(played, 1);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->isPlaying(); }));
}
