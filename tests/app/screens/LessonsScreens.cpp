// The lessons and downloads windows: the Lessons menu with its partner rows, a partner's lessons, the
// downloads window during a download and the window for a page a download led to.
#include "Screens.h"

#include "app/MainWindowInterface.h"
#include "online/CVNDownloadsWindowController.h"
#include "online/MacLessonMenuViewControllers.h"
#include "online/MacWebViewWindowController.h"
#include "online/PartnersDataController.h"

#include <QAction>
#include <QLinearGradient>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <cstdio>

namespace {

// Feeds made-up partners, lessons and downloads into the real menus and windows and saves a
// picture of each. Partners and lessons are parsed from JSON text and given painted swatches as
// images, so no image has to be loaded. Menus are painted into a grab of the main window instead
// of being popped up, while the downloads and web windows are shown and saved like other windows.
// A missing interface, menu or partner ends the run at once; a picture that cannot be saved is
// only counted.
QImage swatch(QColor from, QColor to) {
    QImage image(80, 80, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 80, 80);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(Qt::white, 6));
    painter.drawEllipse(QPointF(40, 40), 20, 20);
    return image;
}

// Composes the picture from separate grabs, so no menu has to be open on the screen. The point is
// in the window's coordinates, and the second menu, if given, is drawn to the right of the first.
bool saveMenuOverWindow(ScreensContext& c, QMenu* menu, QPoint at, const QString& name, QMenu* beside = nullptr) {
    // A menu that has not been shown may not have its final size yet, so it is fitted to its items
    // before it is grabbed.
    menu->adjustSize();
    QPixmap picture = c.window->grab();
    QPainter painter(&picture);
    painter.drawPixmap(at, menu->grab());
    if (beside) {
        beside->adjustSize();
        // Overlaps the first menu by 4 pixels: with a menu 200 wide, the second starts 196 to the
        // right of the point.
        painter.drawPixmap(at + QPoint(menu->sizeHint().width() - 4, 0), beside->grab());
    }
    // The painter must let go of the pixmap before it is saved.
    painter.end();
    const QString path = c.folder + QLatin1Char('/') + name;
    const bool ok = picture.save(path);
    // Reports the result itself because this picture does not go through the context's save.
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

const ScreensRegistration lessons("lessons", [](ScreensContext& c) {
    MainWindowInterface* ui = c.controller ? c.controller->interface() : nullptr;
    if (!ui)
        return 1;
    int failed = 0;
    // Two partners as a served list gives them (no addresses: nothing is fetched), the first with an image.
    auto partners = PartnersDataController::partnerDataArrayFromJSONData(
        R"({"partners":[{"name":"Fretwork Academy","about":"Guitar lessons from working players"},)"
        R"({"name":"Brass Corner","about":"Horn lines, slowly and then up to speed"}]})");
    // Both entries are indexed below, so any other number ends the run here.
    if (partners.size() != 2)
        return 1;
    partners[0]->setDecodedImage(swatch(QColor(220, 120, 40), QColor(140, 40, 90)));
    partners[1]->setDecodedImage(swatch(QColor(40, 120, 200), QColor(20, 60, 90)));
    QVariantList list;
    for (const auto& partner : partners)
        list.append(QVariant::fromValue(partner));
    c.controller->setPartnerDataArray(list);
    QMenu* menu = ui->menu(QStringLiteral("lessonsMenu"));
    if (!menu)
        return 1;
    const QRect title = ui->menuBar->actionGeometry(menu->menuAction());
    // The action's rectangle is in menu bar coordinates; mapping its bottom left corner to the
    // window puts the menu right under its title.
    const QPoint at = ui->menuBar->mapTo(c.window, title.bottomLeft());
    failed += saveMenuOverWindow(c, menu, at, QStringLiteral("lessons-menu.png")) ? 0 : 1;

    // A partner's lessons beside the menu.
    const auto lessonList = PartnerData::lessonDataArrayFromJSONData(
        R"({"lessons":[{"song":"Blue in Green","artistName":"The Quartet","instrument":"Guitar",)"
        R"("lessonDescription":"Voicings for the A section","songURL":"https://example.org/a.mp3",)"
        R"("lessonURL":"https://example.org/l","marksURL":"https://example.org/m.vlcfg"},)"
        R"({"song":"Night Walk","artistName":"R. Lane","instrument":"Bass",)"
        R"("lessonDescription":"Walking lines at 60 bpm","iTunesURL":"https://example.org/store"}]})");
    QMenu partnerMenu;
    for (const auto& lesson : lessonList) {
        // The image is set before the menu item is made, so that the item can be built with it.
        lesson->setDecodedImage(swatch(QColor(90, 160, 90), QColor(30, 80, 40)));
        partnerMenu.addAction(MacLessonAvailableMenuViewController::menuItemFromViewControllerForPartnerLessonData(
            lesson, false, &partnerMenu));
    }
    failed += saveMenuOverWindow(c, menu, at, QStringLiteral("lessons-partner-lessons.png"), &partnerMenu) ? 0 : 1;
    if (!lessonList.isEmpty()) {
        // This time the flag is true, and the item's submenu is what gets pictured. The item is
        // not added to the partner menu, which keeps its rows as they were.
        QAction* item = MacLessonAvailableMenuViewController::menuItemFromViewControllerForPartnerLessonData(
            lessonList.first(), true, &partnerMenu);
        failed += saveMenuOverWindow(c, &partnerMenu, at, QStringLiteral("lessons-lesson-commands.png"), item->menu())
                      ? 0
                      : 1;
    }

    // The downloads window with one download running and one done.
    auto running = CVNURLDownload::downloadWithURL(
        QUrl(QStringLiteral("https://example.org/songs/Blue%20in%20Green.mp3")), {}, {}, {});
    // Status and lengths are set by hand to stand for a transfer under way: 1900 of 4800 KB is
    // about 40 percent.
    running->forceDownloadStatusTo(kCVNURLDownloadStatusDownloading);
    running->setExpectedLength(4800 * 1024);
    running->setCurrentLength(1900 * 1024);
    auto done = CVNURLDownload::downloadWithURL(QUrl(QStringLiteral("https://example.org/marks/Night%20Walk.vlcfg")),
                                                {}, {}, {});
    done->setStatusString(QStringLiteral("Complete"));
    done->forceDownloadStatusTo(kCVNURLDownloadStatusComplete);
    // The list is made anew from the two captured downloads whenever the window asks for it, the
    // running one first.
    CVNDownloadsWindowController downloads([running, done] { return QList<CVNURLDownload::Ptr>{running, done}; });
    // Rows are loaded before the window is shown, so the picture has both downloads.
    downloads.reloadRows();
    downloads.window()->show();
    failed += c.save(downloads.window(), QStringLiteral("downloads-window.png")) ? 0 : 1;
    downloads.window()->close();

    auto web = MacWebViewWindowController::webViewWindowControllerForURL(
        QUrl(QStringLiteral("https://lessons.example.org/checkout?song=blue-in-green")));
    // Replaced before the window is shown: the handler reports success and opens nothing, so the
    // run does not lead out to a browser.
    web->openURL = [](const QUrl&) { return true; };
    web->showWindow();
    failed += c.save(web->window(), QStringLiteral("web-view-window.png")) ? 0 : 1;
    web->window()->close();
    return failed;
});

} // namespace
