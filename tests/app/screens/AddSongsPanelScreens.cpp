// The add-songs panel (File > Add to Vellora…): files and folders to choose from, and below them the choice to play
// the songs where they are instead of copying them into the library.
#include "Screens.h"

#include "app/AppController.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

namespace {

void settleAddSongs(int ms = 600) {
    QElapsedTimer t;
    t.start();
    ScreensContext::runUntil([&] { return t.elapsed() > ms; }, ms + 5000);
}

int addSongsPanelScreens(ScreensContext& c) {
    // A folder of songs beside the one playing, so the panel has something to list.
    const QString folder = QFileInfo(c.song).absolutePath();
    QDir(folder).mkpath(QStringLiteral("Practice Set"));
    QFile::copy(c.song, folder + QStringLiteral("/Practice Set/Scale One.wav"));
    c.controller->importFileFromOpenPanelIntoPlaylist(nullptr, {});
    QFileDialog* panel = nullptr;
    ScreensContext::runUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                    panel = d;
            return panel != nullptr;
        },
        10000);
    if (!panel)
        return 1;
    panel->setDirectory(folder);
    panel->resize(760, 480);
    settleAddSongs();
    const int failures = c.save(panel, QStringLiteral("add-songs-panel.png")) ? 0 : 1;
    panel->reject();
    settleAddSongs(200);
    return failures;
}

const ScreensRegistration addSongsPanel("add-songs-panel", addSongsPanelScreens);

} // namespace
