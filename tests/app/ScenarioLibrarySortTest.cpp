// Sorting the song table of the real window: a click on the Title column's header (a second one turns the order
// round) shows the songs by title, last first; the quit keeps the order, and a new start shows them so again.
#include "ScenarioSupport.h"

#include <QDirIterator>
#include <QSettings>

using namespace scenario;

// Two processes run one after the other on the same home. The first sorts and quits, the settings
// file is then read from disk, and the second starts without files or clicks, so its order can
// come only from what the first one left.
TEST(ScenarioLibrarySort, AColumnClickedBeforeTheQuitSortsTheSongsAfterTheNextStart) {
    VELLORA_SCENARIO_DESK(keyboard, pointer);
    const QString first = home.filePath(QStringLiteral("Alpha Tune.wav"));
    const QString second = home.filePath(QStringLiteral("Beta Tune.wav"));
    ASSERT_TRUE(home.makeSine(first, 3, 440));
    ASSERT_TRUE(home.makeSine(second, 3, 660));
    const QString lastFirst = QStringLiteral("Song table first titles: \"Beta Tune\", \"Alpha Tune\"");
    {
        VelloraProcess app(home.environment(x.display()), {first, second});
        ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Beta Tune"))) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("Song table shows 2 songs of \"All Tunes\"")))
            << app.output().toStdString();
        ASSERT_TRUE(bringTheLibraryBackOnceImported(app, pointer));
        const std::optional<QPoint> titleAt = songTableTitleHeader(app);
        ASSERT_TRUE(titleAt) << app.output().toStdString();
        // Each click on the Title column turns its order round.
        const QPoint title = *titleAt;
        bool sorted = false;
        // Two clicks reach either order from the other; the third is spare. The loop stops at the
        // first descending report, because one more click would turn the order back.
        for (int click = 0; click < 3 && !sorted; ++click) {
            // Counted before the click, so the wait needs a new report and an earlier one cannot
            // satisfy it.
            const int before = app.count(QStringLiteral("Song table first titles"));
            pointer.click(title);
            ASSERT_TRUE(app.waitFor(QStringLiteral("Song table first titles"), before + 1))
                << app.output().toStdString();
            // The output keeps earlier reports too, so the later of the two orders is the current
            // one. If Beta has never come first, its index is -1 and the comparison is false.
            sorted = app.output().lastIndexOf(lastFirst) >
                     app.output().lastIndexOf(QStringLiteral("Song table first titles: \"Alpha"));
        }
        ASSERT_TRUE(sorted) << app.output().toStdString();
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        ASSERT_EQ(app.waitForExit(), 0) << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.output().toStdString();
    }
    // The preferences hold the order on disk.
    QString defaultsFile;
    // The search covers all folders below .config; with no match the path stays empty and the next
    // check stops the test.
    for (QDirIterator it(home.filePath(QStringLiteral(".config")), {QStringLiteral("defaults.ini")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        defaultsFile = it.next();
    ASSERT_FALSE(defaultsFile.isEmpty());
    const QVariantList stored = QSettings(defaultsFile, QSettings::IniFormat)
                                    .value(QStringLiteral("kTunesMediaItemsSortDescriptorsUserDefaultsKey"))
                                    .toList();
    // A missing key reads as an empty list, so this must stop the test before first() is called.
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().toMap().value(QStringLiteral("key")).toString(), QStringLiteral("title"));
    // Compared as text because a missing entry gives an empty string and fails, while toBool()
    // would turn it into false and pass.
    EXPECT_EQ(stored.first().toMap().value(QStringLiteral("ascending")).toString(), QStringLiteral("false"));

    VelloraProcess again(home.environment(x.display()), {});
    ASSERT_TRUE(again.waitFor(QStringLiteral("Song table shows 2 songs of \"All Tunes\"")))
        << again.output().toStdString();
    ASSERT_TRUE(again.waitFor(lastFirst)) << again.output().toStdString();
    again.signal(SIGTERM);
    EXPECT_EQ(again.waitForExit(), 0) << again.output().toStdString();
}
