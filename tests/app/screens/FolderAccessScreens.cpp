// The folder-access panel an import shows for a source the application cannot read, over the main window.
#include "Screens.h"

#include "app/FolderAccessOpenPanel.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileDialog>

namespace {

const ScreensRegistration folderAccess("folder-access", [](ScreensContext& c) {
    const QString music = QDir(c.folder).filePath(QStringLiteral("folder-access/iTunes Music"));
    for (const char* album : {"Blue Train", "Giant Steps", "Kind of Blue"})
        QDir().mkpath(QDir(music).filePath(QString::fromLatin1(album)));
    QFile song(QDir(music).filePath(QStringLiteral("Practice Loop.mp3")));
    if (song.open(QIODevice::WriteOnly))
        song.write("ID3");
    song.close();

    FolderAccessOpenPanel panel(
        CVNFolderAccessPanel::requestFor(QUrl::fromLocalFile(music + QLatin1Char('/')), QStringLiteral("iTunes Music")),
        c.window);
    panel.show();
    // The browser lists the folder from a thread of its own.
    ScreensContext::runUntil(
        [&] {
            auto* list = panel.browser()->findChild<QAbstractItemView*>(QStringLiteral("listView"));
            return list && list->model()->rowCount(list->rootIndex()) >= 4;
        },
        5000);
    const bool saved = c.save(&panel, QStringLiteral("folder-access-panel.png"));
    panel.close();
    return saved ? 0 : 1;
});

} // namespace
