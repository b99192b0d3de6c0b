// A musician's terminal stays quiet: a first start in a fresh home, a song opened, ten seconds of play and a quit
// put nothing on stderr but warnings, while the log file in the state folder holds the whole session with a
// timestamp, a level and a category on every line, and the home holds nothing outside the XDG places. The run is
// followed through the trace channel alone.
#include "ScenarioSupport.h"

#include <QDirIterator>

using namespace scenario;

namespace {
// "2026-12-28T07:53:47.850+01:00 info vellora.store CVNMediaController::storeCoordinatorLoad line 238 $ …"
const QRegularExpression kQuietLogLine(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]"
                                                      "\\d\\d:\\d\\d) (debug|info|warning|critical|trace) \\S+ .+$"));

// Every file and folder below the home, relative to it (what `find $HOME` lists).
QStringList quietEntriesBelow(const QString& home) {
    QStringList entries;
    QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(home).relativeFilePath(it.next()));
    entries.sort();
    return entries;
}

QStringList quietLines(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    lines.removeAll(QString());
    return lines;
}
} // namespace

TEST(ScenarioQuietTerminal, AFirstSessionShowsOnlyWarningsAndTheLogFileHoldsIt) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    const QString song = home.filePath(QStringLiteral("Quiet Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 20, 330));

    VelloraProcess app(home.environment(x.display()), {song}, VelloraProcess::Output::TraceApart);
    const auto both = [&] { return app.output().toStdString() + "\n--- stderr\n" + app.errors().toStdString(); };
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Quiet Song"))) << both();
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback started at"))) << both();
    ASSERT_TRUE(app.waitFor(QStringLiteral("The playhead passes 10 s"))) << both();
    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    ASSERT_EQ(app.waitForExit(), 0) << both();

    // The terminal: warnings and errors only, each saying so; none of the narration.
    for (const QString& line : quietLines(app.errors())) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_TRUE(line.startsWith(QLatin1String("warning: ")) || line.startsWith(QLatin1String("critical: ")));
    }
    EXPECT_FALSE(app.errors().contains(QStringLiteral("The playhead passes"))) << both();
    // The trace channel told the run and nothing else.
    for (const QString& line : quietLines(app.output()))
        EXPECT_TRUE(line.contains(QLatin1String(" line ")) && line.contains(QLatin1String(" $ ")))
            << line.toStdString();

    // The log file: the whole session, from the new store to the exit, each line stamped.
    QFile file(home.filePath(QStringLiteral(".local/state/Vellora/vellora.log")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(file.readAll());
    const QStringList lines = quietLines(log);
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& line : lines)
        EXPECT_TRUE(kQuietLogLine.match(line).hasMatch()) << line.toStdString();
    expectInOrder(log, {QStringLiteral(" info vellora.store "), QStringLiteral("Created new Vellora database."),
                        QStringLiteral("Showing the main window at store status 4"),
                        QStringLiteral(" trace vellora.trace "), QStringLiteral("Playback started at"),
                        QStringLiteral("The playhead passes 10 s"), QStringLiteral("Leaving with status 0")});
    // `find $HOME`: the song given, the XDG places (with the folders leading to them) and the runtime folder.
    const QStringList entries = quietEntriesBelow(home.path());
    static const QStringList leading = {".local", ".local/share", ".local/state", ".cache", ".config", "run"};
    static const QStringList places = {".local/share/Vellora", ".local/state/Vellora", ".cache/Vellora", ".config/",
                                       "run/"};
    for (const QString& entry : entries) {
        const bool inPlace = std::any_of(places.cbegin(), places.cend(), [&](const QString& place) {
            return entry == place || entry.startsWith(place.endsWith(QLatin1Char('/')) ? place : place + '/');
        });
        EXPECT_TRUE(entry == QFileInfo(song).fileName() || leading.contains(entry) || inPlace) << entry.toStdString();
    }
    EXPECT_TRUE(entries.contains(QStringLiteral(".local/share/Vellora/Tessalin.sqlite")))
        << entries.join(QLatin1Char('\n')).toStdString();

    // A first start is no error: no store yet is the way to a new one.
    EXPECT_FALSE(log.contains(QStringLiteral("Store metadata retrieval error"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral(" warning vellora.store "))) << log.toStdString();
}
