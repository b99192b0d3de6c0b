// The main window under a dark palette, as a desktop with a dark colour scheme hands it to the application: every
// painted control must stay readable.
#include "Screens.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPalette>
#include <QWidget>

namespace {

// Swaps the palette of the whole application for a dark one, pictures the main window and its
// focused tempo wheel, and then puts the old palette back. The old palette is read before the
// swap, and the restore must stay on the way out, because other screens share the same
// application. The result is the number of pictures or controls missed.
QPalette darkScreensPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ToolTipText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
    // Setting a role without a group sets it for every group, so these disabled shades must come
    // after the general ones or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x88, 0x88, 0x88));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x88, 0x88, 0x88));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x88, 0x88, 0x88));
    return p;
}

int darkPaletteScreens(ScreensContext& c) {
    const QPalette light = QApplication::palette();
    QApplication::setPalette(darkScreensPalette());
    QElapsedTimer settle;
    settle.start();
    // Waits for 300 ms to pass so the widgets can repaint; the 5000 is only an upper limit.
    ScreensContext::runUntil([&] { return settle.elapsed() > 300; }, 5000);
    int missed = !c.save(c.window, QStringLiteral("dark-main-window.png"));
    // The tempo wheel with the keyboard focus: its ring in the highlight colour.
    if (auto* wheel = c.window->findChild<QWidget*>(QStringLiteral("scrollingContentView"))) {
        // A widget has the keyboard focus only while its window is active, so the window is
        // activated first.
        c.window->activateWindow();
        wheel->setFocus(Qt::TabFocusReason);
        ScreensContext::runUntil([&] { return wheel->hasFocus(); }, 5000);
        if (QWidget* pane = c.window->findChild<QWidget*>(QStringLiteral("tempoPitchControllerContainerView")))
            missed += !c.save(pane, QStringLiteral("dark-tempo-wheel-focused.png"));
        wheel->clearFocus();
    } else {
        ++missed;
    }
    QApplication::setPalette(light);
    return missed;
}

const ScreensRegistration darkPalette("dark-palette", darkPaletteScreens);

} // namespace
