// Editing in the song table of the real window: a song clicked twice opens its title for editing; the Delete key
// then clears the editor's text only, and leaving the emptied editor keeps the title. Deleting the other song
// afterwards leaves the first one's title, also after a new start.
#include "ScenarioSupport.h"

using namespace scenario;

namespace {} // namespace

TEST(ScenarioLibraryEdit, DeleteAfterClickingASongTwiceClearsOnlyTheEditorAndNoTitleIsLost) {
    VELLORA_SCENARIO_DESK(keyboard, pointer);
    const QString first = home.filePath(QStringLiteral("Alpha Tune.wav"));
    const QString second = home.filePath(QStringLiteral("Beta Tune.wav"));
    ASSERT_TRUE(home.makeSine(first, 3, 440));
    ASSERT_TRUE(home.makeSine(second, 3, 660));

    {
        VelloraProcess app(home.environment(x.display()), {first, second});
        // Each file is an import of its own; the second song becomes current, and its import is told in the status.
        ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Beta Tune"))) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("Song table shows 2 songs of \"All Tunes\"")))
            << app.output().toStdString();
        ASSERT_TRUE(bringTheLibraryBackOnceImported(app, pointer));
        ASSERT_TRUE(app.waitFor(QStringLiteral("Song table row 2 shown at"))) << app.output().toStdString();
        const QString titles = QStringLiteral("Song table first titles: \"Alpha Tune\", \"Beta Tune\"");
        ASSERT_TRUE(app.waitFor(titles)) << app.output().toStdString();
        const auto row1 = app.lastPoint(QStringLiteral("Song table row 1 shown at"));
        const auto row2 = app.lastPoint(QStringLiteral("Song table row 2 shown at"));
        ASSERT_TRUE(row1 && row2);

        // A first click selects the song; a second one, once cells may be edited again, opens its title.
        const QString editable = QStringLiteral("Song table cells editable again");
        const QString opened = QStringLiteral("mediaItemsTableView editor opened at row 1 column 1");
        bool editing = false;
        for (int attempt = 0; attempt < 4 && !editing; ++attempt) {
            const int editableBefore = app.count(editable);
            pointer.click(*row1);
            // The click selects the song (its cells wait a moment after a selection change), or opens the title
            // of the song already selected.
            ASSERT_TRUE(app.pollUntil([&] { return app.count(opened) > 0 || app.count(editable) > editableBefore; }))
                << app.output().toStdString();
            if (app.count(opened) == 0)
                pointer.click(*row1);
            editing = app.waitFor(opened, 1, attempt < 3 ? 5000 : kEventTimeoutMs);
        }
        ASSERT_TRUE(editing) << app.output().toStdString();
        // Delete goes to the editor (no question about deleting the song); leaving it commits an empty title.
        keyboard.press({XKeyboard::kDelete});
        pointer.click(*row2);
        ASSERT_TRUE(app.waitFor(QStringLiteral("Song table refused an empty Title for row 1")))
            << app.output().toStdString();
        EXPECT_EQ(app.count(QStringLiteral("Asking \"")), 0) << app.output().toStdString();

        // Now the second song, selected by that click, is deleted with the key after the store's question.
        const QString alertButton = QStringLiteral("Alert \"cvnAlert\" default button at");
        const int alertsShown = app.count(alertButton);
        bool asked = false;
        for (int attempt = 0; attempt < 4 && !asked; ++attempt) {
            keyboard.press({XKeyboard::kDelete});
            asked = app.waitFor(QStringLiteral("Asking \""), 1, attempt < 3 ? 5000 : kEventTimeoutMs);
            if (!asked)
                pointer.click(*row2);
        }
        ASSERT_TRUE(asked) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(alertButton, alertsShown + 1)) << app.output().toStdString();
        // The question's default button, Delete; a click before the sheet takes the pointer is clicked again.
        const QString oneSong = QStringLiteral("Song table shows 1 songs of \"All Tunes\"");
        const QString alphaFirst = QStringLiteral("Song table first titles: \"Alpha Tune\"\n");
        const int oneSongBefore = app.count(oneSong);
        const int alphaBefore = app.count(alphaFirst);
        bool removed = false;
        for (int attempt = 0; attempt < 4 && !removed; ++attempt) {
            pointer.click(*app.lastPoint(alertButton));
            removed =
                app.waitFor(QStringLiteral("Song table removed 1 songs"), 1, attempt < 3 ? 5000 : kEventTimeoutMs);
        }
        ASSERT_TRUE(removed) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(oneSong, oneSongBefore + 1)) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(alphaFirst, alphaBefore + 1)) << app.output().toStdString();
        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.output().toStdString();
    }

    // A new start finds the one song with its title.
    VelloraProcess again(home.environment(x.display()), {});
    ASSERT_TRUE(again.waitFor(QStringLiteral("Song table shows 1 songs of \"All Tunes\"")))
        << again.output().toStdString();
    ASSERT_TRUE(again.waitFor(QStringLiteral("Song table first titles: \"Alpha Tune\"\n")))
        << again.output().toStdString();
    again.signal(SIGTERM);
    EXPECT_EQ(again.waitForExit(), 0) << again.output().toStdString();
}
