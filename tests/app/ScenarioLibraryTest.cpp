// The library browser in the real window: files dragged from another program onto the song table import, the
// Delete key removes a song after its confirmation, and double-clicking a song makes it the one that plays.
#include "ScenarioSupport.h"

using namespace scenario;

namespace {

// Reads a child's output as it comes.
bool waitForOutput(QProcess& process, QString& output, const QString& text) {
    QElapsedTimer timer;
    timer.start();
    while (!output.contains(text) && timer.elapsed() < kEventTimeoutMs) {
        if (process.state() == QProcess::NotRunning)
            break;
        process.waitForReadyRead(500);
        output += QString::fromUtf8(process.readAll());
    }
    return output.contains(text);
}

// Waits until the app has logged a point after `prefix` whose value differs from `not`.
std::optional<QPoint> waitForPoint(VelloraProcess& app, const QString& prefix) {
    if (!app.waitFor(prefix))
        return std::nullopt;
    return app.lastPoint(prefix);
}

} // namespace

TEST(ScenarioLibrary, DroppedFilesImportDeleteRemovesAfterConfirmingAndDoubleClickPlays) {
    VELLORA_SCENARIO_DESK(keyboard, pointer);
    const QString first = home.filePath(QStringLiteral("Dropped One.wav"));
    const QString second = home.filePath(QStringLiteral("Dropped Two.wav"));
    ASSERT_TRUE(home.makeSine(first, 6, 440));
    ASSERT_TRUE(home.makeSine(second, 6, 660));

    // A first start with an empty library shows the library with All Tunes.
    VelloraProcess app(home.environment(x.display()), {});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Song table shows 0 songs of \"All Tunes\""))) << app.output().toStdString();
    const auto table = waitForPoint(app, QStringLiteral("mediaItemsTableView shown at"));
    ASSERT_TRUE(table) << app.output().toStdString();

    // A file manager's drag of two files onto the table, through the X server's drag-and-drop protocol.
    QProcess source;
    source.setProcessEnvironment(home.environment(x.display()));
    source.setProcessChannelMode(QProcess::MergedChannels);
    source.start(QStringLiteral(SCENARIO_DRAG_SOURCE), {first, second});
    QString sourceOutput;
    ASSERT_TRUE(waitForOutput(source, sourceOutput, QStringLiteral("drag source ready at")))
        << sourceOutput.toStdString();
    const QRegularExpression at(QStringLiteral("ready at (-?[0-9]+),(-?[0-9]+)"));
    const auto m = at.match(sourceOutput);
    ASSERT_TRUE(m.hasMatch());
    pointer.moveTo(m.captured(1).toInt(), m.captured(2).toInt());
    pointer.press(true);
    ASSERT_TRUE(waitForOutput(source, sourceOutput, QStringLiteral("drag started"))) << sourceOutput.toStdString();
    // Moves in steps, each seen by the drag source, until the pointer rests over the table.
    for (int step = 1; step <= 20; ++step) {
        const int px = m.captured(1).toInt() + (table->x() - m.captured(1).toInt()) * step / 20;
        const int py = m.captured(2).toInt() + (table->y() - m.captured(2).toInt()) * step / 20;
        pointer.moveTo(px, py);
        source.waitForReadyRead(50);
    }
    // A loaded drag source may start its drag loop after the last move: each further move is a new chance for it
    // to tell the table where the drag is.
    bool accepted = false;
    for (int wiggle = 0; wiggle < 8 && !accepted; ++wiggle) {
        accepted =
            app.waitFor(QStringLiteral("Library drop position accepted"), 1, wiggle < 7 ? 3000 : kEventTimeoutMs);
        if (!accepted)
            pointer.moveTo(table->x() + (wiggle % 2 ? 0 : 2), table->y());
    }
    ASSERT_TRUE(accepted) << app.output().toStdString() << "\n" << sourceOutput.toStdString();
    const QString waveformShown = QStringLiteral("The mode pane shows MacZoomedWaveformViewController");
    const int waveformShownBefore = app.count(waveformShown);
    pointer.press(false);
    // The question before importing dropped songs, answered with its default button, Import.
    ASSERT_TRUE(app.waitFor(QStringLiteral("Showing the drag and drop question"))) << app.output().toStdString();
    // The drag source took the keyboard when it was clicked; the question's Import button is clicked instead.
    ASSERT_TRUE(waitForOutput(source, sourceOutput, QStringLiteral("drag ended"))) << sourceOutput.toStdString();
    const auto importButton = waitForPoint(app, QStringLiteral("Alert \"dragAndDropAlert\" default button at"));
    ASSERT_TRUE(importButton) << app.output().toStdString();
    pointer.click(*importButton);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Library drop imports 2 files with flags 8"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Showing the import results \"Import Results\"")))
        << app.output().toStdString();
    const auto okButton = waitForPoint(app, QStringLiteral("Alert \"cvnAlert\" default button at"));
    ASSERT_TRUE(okButton) << app.output().toStdString();
    pointer.click(*okButton);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Closed the import results"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Song table shows 2 songs of \"All Tunes\""))) << app.output().toStdString();
    source.terminate();
    source.waitForFinished(20000);

    // With a song ready the library steps aside; the toolbar's library button brings it back. Under load the
    // imported song's first status can come late: a click before the library has stepped aside would find it
    // still shown, and the later step aside would take the song table away from under the clicks below.
    ASSERT_TRUE(app.waitFor(waveformShown, waveformShownBefore + 1)) << app.output().toStdString();
    const auto libraryButton = waitForPoint(app, QStringLiteral("tunesButton shown at"));
    ASSERT_TRUE(libraryButton) << app.output().toStdString();
    const int shownBefore = app.count(QStringLiteral("Song table row 2 shown at"));
    const QString libraryShown =
        QStringLiteral("The mode pane shows MacTunesOutlineViewController (mode 0, library shown)");
    const int libraryShownBefore = app.count(libraryShown);
    pointer.click(*libraryButton);
    ASSERT_TRUE(app.waitFor(libraryShown, libraryShownBefore + 1)) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Song table row 2 shown at"), std::max(1, shownBefore)))
        << app.output().toStdString();

    // Select the second song and press Delete: in All Tunes the store asks first; its default button is Delete.
    const auto row2 = app.lastPoint(QStringLiteral("Song table row 2 shown at"));
    ASSERT_TRUE(row2);
    const QString alertButton = QStringLiteral("Alert \"cvnAlert\" default button at");
    const int alertsShown = app.count(alertButton);
    // Without a window manager the click hands the window the keyboard a moment later, and a key pressed before
    // that is lost: click and press again until the question comes.
    bool asked = false;
    for (int attempt = 0; attempt < 4 && !asked; ++attempt) {
        pointer.click(*row2);
        keyboard.press({XKeyboard::kDelete});
        asked = app.waitFor(QStringLiteral("Asking \""), 1, attempt < 3 ? 5000 : kEventTimeoutMs);
    }
    ASSERT_TRUE(asked) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(alertButton, alertsShown + 1)) << app.output().toStdString();
    pointer.click(*app.lastPoint(alertButton));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Song table removed 1 songs"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Song table shows 1 songs of \"All Tunes\""))) << app.output().toStdString();

    // Double-click the remaining song: it becomes the play queue and plays on Space.
    const auto row1 = app.lastPoint(QStringLiteral("Song table row 1 shown at"));
    ASSERT_TRUE(row1);
    pointer.click(*row1);
    pointer.click(*row1);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Song table hands the play queue: 1 songs from position 1")))
        << app.output().toStdString();
    // Space plays only a song that is ready: the imported song may still be analysed (much longer under load).
    ASSERT_TRUE(app.pollUntil([&] {
        return app.lastNumber(QStringLiteral("Current song import status ([0-9]+)")) == 7.0;
    })) << app.output().toStdString();
    // As with Delete, a key pressed before the window has the keyboard back is lost: press again until it plays.
    bool played = false;
    for (int attempt = 0; attempt < 4 && !played; ++attempt) {
        keyboard.press({XKeyboard::kSpace});
        played = app.waitFor(QStringLiteral("Playback started at"), 1, attempt < 3 ? 5000 : kEventTimeoutMs);
        if (!played)
            pointer.click(*row1);
    }
    ASSERT_TRUE(played) << app.output().toStdString();
    // The session ends as the desktop ends it (the quit key is the menus' scenario).
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.output().toStdString();
}
