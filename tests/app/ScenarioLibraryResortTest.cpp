// Re-sorting the song table of the real window keeps what the musician chose: two songs picked with a click and a
// Control-click stay selected when the Title column's header turns the order round, and the keys stay on the song
// clicked last, now at the other end of the list.
#include "ScenarioSupport.h"

using namespace scenario;

TEST(ScenarioLibraryResort, AHeaderClickKeepsTheChosenSongsAndTheOneTheKeysAreOn) {
    VELLORA_SCENARIO_DESK(keyboard, pointer);
    QStringList files;
    for (const auto& [name, pitch] : {std::pair{"Alpha Tune", 440}, {"Beta Tune", 550}, {"Gamma Tune", 660}}) {
        files.append(home.filePath(QString::fromLatin1(name) + QStringLiteral(".wav")));
        ASSERT_TRUE(home.makeSine(files.last(), 2, pitch));
    }
    VelloraProcess app(home.environment(x.display()), files);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Song table shows 3 songs of \"All Tunes\""))) << app.output().toStdString();
    ASSERT_TRUE(bringTheLibraryBackOnceImported(app, pointer));
    const std::optional<QPoint> titleAt = songTableTitleHeader(app);
    ASSERT_TRUE(titleAt) << app.output().toStdString();
    const QPoint title = *titleAt;
    // The last line of the report that starts so, up to its end.
    const auto lastLine = [&](const QString& prefix) {
        const QString out = app.output();
        const qsizetype at = out.lastIndexOf(prefix);
        return at < 0 ? QString() : out.mid(at, out.indexOf(QLatin1Char('\n'), at) - at);
    };
    // A new home lists its songs by title.
    const QString firstTitles = QStringLiteral("Song table first titles: ");
    ASSERT_EQ(lastLine(firstTitles), firstTitles + QStringLiteral("\"Alpha Tune\", \"Beta Tune\", \"Gamma Tune\""))
        << app.output().toStdString();
    const auto rowAt = [&](int row) { return app.lastPoint(QStringLiteral("Song table row %1 shown at").arg(row)); };
    ASSERT_TRUE(app.waitFor(QStringLiteral("Song table row 1 shown at")) &&
                app.waitFor(QStringLiteral("Song table row 3 shown at")))
        << app.output().toStdString();
    ASSERT_TRUE(rowAt(1) && rowAt(3)) << app.output().toStdString();
    // Alpha clicked, Gamma Control-clicked: both chosen, the keys on Gamma.
    pointer.click(*rowAt(1));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Song table selection: 1 songs, current \"Alpha Tune\"")))
        << app.output().toStdString();
    keyboard.hold(XKeyboard::kControl, true);
    pointer.click(*rowAt(3));
    keyboard.hold(XKeyboard::kControl, false);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Song table selection: 2 songs, current \"Gamma Tune\"")))
        << app.output().toStdString();
    const int sorts = app.count(firstTitles);
    pointer.click(title); // the order turned round
    ASSERT_TRUE(app.waitFor(firstTitles, sorts + 1)) << app.output().toStdString();
    ASSERT_EQ(lastLine(firstTitles), firstTitles + QStringLiteral("\"Gamma Tune\", \"Beta Tune\", \"Alpha Tune\""))
        << app.output().toStdString();
    // The selection as the re-sort left it (told just before the new order's first titles): the same two songs,
    // the keys still on Gamma.
    const QString out = app.output();
    const qsizetype report = out.lastIndexOf(QStringLiteral("Song table selection: "), out.lastIndexOf(firstTitles));
    ASSERT_GE(report, 0) << out.toStdString();
    EXPECT_EQ(out.mid(report, out.indexOf(QLatin1Char('\n'), report) - report),
              QStringLiteral("Song table selection: 2 songs, current \"Gamma Tune\""))
        << out.toStdString();
    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    ASSERT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.output().toStdString();
}
