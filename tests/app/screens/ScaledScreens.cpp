// The main window drawn at twice the pixels, in the light and in the dark scheme: the vector artwork, the text and
// the cached strips must stay sharp on a high-density screen.
#include "Screens.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QWidget>

namespace {

bool saveScaled(const ScreensContext& c, const QString& name) {
    QCoreApplication::processEvents();
    QImage image(c.window->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    c.window->render(&image);
    const QString path = QDir(c.folder).filePath(name);
    const bool ok = image.save(path);
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

void settle() {
    QElapsedTimer settle;
    settle.start();
    ScreensContext::runUntil([&] { return settle.elapsed() > 300; }, 5000);
}

int scaledScreens(ScreensContext& c) {
    int missed = !saveScaled(c, QStringLiteral("main-window-x2.png"));
    const QPalette light = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    QApplication::setPalette(dark);
    settle();
    missed += !saveScaled(c, QStringLiteral("dark-main-window-x2.png"));
    QApplication::setPalette(light);
    settle();
    return missed;
}

const ScreensRegistration scaled("scaled", scaledScreens);

} // namespace
