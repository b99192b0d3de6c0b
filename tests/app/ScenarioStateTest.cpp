// The state of the window lasts: it is saved soon after each change, so that a crash loses nothing of it, and the
// quit saves it too; the next start brings back the play queue with its song summaries, the song, the pane mode and
// the window's size and place.
#include "ScenarioSupport.h"

#include "platform/foundation/PropertyList.h"

#include <QDirIterator>
#include <QRect>

using namespace scenario;

namespace {
constexpr unsigned long kTwo = 0x32;

// Moves and resizes a top-level window of the X server as a window manager would on the user's drag.
bool moveResizeWindow(const QString& display, const QString& title, const QRect& to) {
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11)
        return false;
    auto open = reinterpret_cast<void* (*)(const char*)>(::dlsym(x11, "XOpenDisplay"));
    auto close = reinterpret_cast<int (*)(void*)>(::dlsym(x11, "XCloseDisplay"));
    auto moveResize = reinterpret_cast<int (*)(void*, unsigned long, int, int, unsigned, unsigned)>(
        ::dlsym(x11, "XMoveResizeWindow"));
    auto sync = reinterpret_cast<int (*)(void*, int)>(::dlsym(x11, "XSync"));
    bool done = false;
    if (open && close && moveResize && sync) {
        const QString tree = xwininfo(display, {QStringLiteral("-root"), QStringLiteral("-tree")});
        const QRegularExpression line(
            QStringLiteral("(0x[0-9a-f]+) \"%1\": \\(\"").arg(QRegularExpression::escape(title)));
        if (void* d = open(display.toLocal8Bit().constData())) {
            for (auto it = line.globalMatch(tree); it.hasNext();) {
                const QString id = it.next().captured(1);
                if (!xwininfo(display, {QStringLiteral("-id"), id}).contains(QStringLiteral("IsViewable")))
                    continue;
                moveResize(d, id.toULong(nullptr, 16), to.x(), to.y(), unsigned(to.width()), unsigned(to.height()));
                sync(d, 0);
                done = true;
            }
            close(d);
        }
    }
    ::dlclose(x11);
    return done;
}

// The application's saved state as its file holds it.
QVariantMap savedState(const Home& home) {
    QDirIterator files(home.path(), {QStringLiteral("SavedState.plist")}, QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    if (!files.hasNext())
        return {};
    QFile file(files.next());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const auto value = platform::plist::read(file.readAll());
    return value ? value->toMap() : QVariantMap();
}
} // namespace

TEST(ScenarioState, TheWindowStateIsSavedOnEachChangeAndComesBackAfterACrashAndAQuit) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    const QString song = home.filePath(QStringLiteral("State Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 12, 440));
    const QProcessEnvironment env = home.environment(x.display());
    const QRect frame(40, 30, 1100, 700);
    {
        VelloraProcess app(env, {song});
        ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("State Song"))) << app.output().toStdString();
        // The equalizer pane from its key, and the window moved and resized: each is saved soon after.
        const int saves = app.count(QStringLiteral("Saved the changed window state"));
        keyboard.press({XKeyboard::kControl, kTwo});
        ASSERT_TRUE(app.waitFor(QStringLiteral("(mode 1)"))) << app.output().toStdString();
        ASSERT_TRUE(moveResizeWindow(x.display(), QStringLiteral("Vellora"), frame));
        ASSERT_TRUE(app.pollUntil([&] {
            const QVariantMap state = savedState(home).value(QStringLiteral("application")).toMap();
            const QVariantMap coder = state.value(QStringLiteral("__state")).toMap();
            return coder.value(QStringLiteral("appMode")).toInt() == 1 &&
                   coder.contains(QStringLiteral("mainWindowGeometry")) &&
                   app.count(QStringLiteral("Saved the changed window state")) > saves;
        })) << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(QStringLiteral("Could not save the window state")))
            << app.output().toStdString();
        // The queue's summaries are in the file as dictionaries with the song's title.
        const QVariantMap coder =
            savedState(home).value(QStringLiteral("application")).toMap().value(QStringLiteral("__state")).toMap();
        const QVariantList summaries = coder.value(QStringLiteral("playbackItemSummaryArray")).toList();
        ASSERT_EQ(summaries.size(), 1) << app.output().toStdString();
        EXPECT_EQ(summaries[0].toMap().value(QStringLiteral("title")).toString(), QStringLiteral("State Song"));
        // A crash: nothing runs at the end.
        app.signal(SIGKILL);
        app.waitForExit();
    }
    {
        VelloraProcess next(env, {});
        ASSERT_TRUE(next.waitFor(QStringLiteral("Showing the main window at store status 4")))
            << next.output().toStdString();
        EXPECT_TRUE(next.output().contains(QStringLiteral("Restored the main window: appMode 1, showTunesList 0")))
            << next.output().toStdString();
        EXPECT_TRUE(next.output().contains(QStringLiteral("Restored the main window frame 1100x700")))
            << next.output().toStdString();
        ASSERT_TRUE(next.waitFor(QStringLiteral("Restoring the play queue: 1 songs, index 0")))
            << next.output().toStdString();
        ASSERT_TRUE(next.waitFor(QStringLiteral("Current song \"State Song\""))) << next.output().toStdString();
        next.signal(SIGTERM);
        EXPECT_EQ(next.waitForExit(), 0) << next.output().toStdString();
        EXPECT_TRUE(next.output().contains(QStringLiteral("Saved the window state"))) << next.output().toStdString();
    }
    {
        // And once more after the quit's own save.
        VelloraProcess last(env, {});
        ASSERT_TRUE(last.waitFor(QStringLiteral("Restoring the play queue: 1 songs, index 0")))
            << last.output().toStdString();
        EXPECT_TRUE(last.output().contains(QStringLiteral("Restored the main window frame 1100x700")))
            << last.output().toStdString();
        ASSERT_TRUE(last.waitFor(QStringLiteral("Current song \"State Song\""))) << last.output().toStdString();
        last.signal(SIGTERM);
        EXPECT_EQ(last.waitForExit(), 0) << last.output().toStdString();
    }
}
