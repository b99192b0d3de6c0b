// The MIDI tab of the preferences window with MIDI on, a learned note and two commands sharing a controller
// (their titles red), and the learning sheet over it.
#include "Screens.h"

#include "app/AppController.h"
#include "app/PreferencesWindowController.h"
#include "midi/MacMidiPreferencesViewController.h"
#include "midi/VelloraMidiController.h"
#include "platform/appkit/Alert.h"
#include "platform/foundation/DispatchQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QTableView>
#include <cstdio>

namespace {

// The window with the sheet drawn where it comes down, at the top middle.
bool saveWithSheet(const ScreensContext& c, QWidget* window, QWidget* sheet, const QString& name) {
    QCoreApplication::processEvents();
    QImage picture = window->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&picture);
    const QPixmap top = sheet->grab();
    const QSize size = (QSizeF(top.size()) / top.devicePixelRatio()).toSize();
    const QPoint at((window->width() - size.width()) / 2, 0);
    painter.fillRect(QRect(at + QPoint(2, 3), size), QColor(0, 0, 0, 60));
    painter.drawPixmap(QRect(at, size), top);
    painter.end();
    const QString path = QDir(c.folder).filePath(name);
    const bool ok = picture.save(path);
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

int midiScreens(ScreensContext& c) {
    auto service = VelloraMidiController::sharedVelloraMidiController();
    service->setEnabled(true);
    ScreensContext::runUntil([&] { return service->midiControllerStatus() == 2 && service->midiChannel() != 0; },
                             10000);
    service->setMidiChannel(2);
    auto commands = service->midiCommands();
    const auto withDefault = [&](uint16_t controller) {
        for (const auto& command : commands)
            if (command->defaultController() == controller)
                return command;
        return VelloraMIDICommand::Ptr();
    };
    withDefault(9)->setController(188);  // "Skip" learned from note 60 (C3)
    withDefault(21)->setController(3);   // "Go To Next Mark" on "Play or Pause"'s controller
    withDefault(88)->setController(200); // "Set Tempo" on a note (G♯3)
    auto prefs = c.controller->prefsWindowController();
    prefs->showWindow();
    prefs->selectTab(PreferencesWindowController::Midi);
    prefs->window()->resize(640, 560);
    auto pane = std::dynamic_pointer_cast<MacMidiPreferencesViewController>(
        prefs->paneOfTab(PreferencesWindowController::Midi));
    if (!pane)
        return 1;
    pane->selectRow(5);
    int failures = c.save(prefs->window(), QStringLiteral("midi-preferences.png")) ? 0 : 1;
    pane->learnControllerButtonClicked();
    if (appkit::Alert* sheet = pane->learningAlert()) {
        ScreensContext::runUntil([&] { return sheet->isVisible(); }, 5000);
        failures += saveWithSheet(c, prefs->window(), sheet, QStringLiteral("midi-learning-sheet.png")) ? 0 : 1;
        sheet->endWithReturnCode(appkit::Alert::kFirstButtonReturn);
    } else {
        ++failures;
    }
    platform::DispatchQueue::drainMainQueue();
    service->resetChannelCommandsToDefaults();
    prefs->close();
    return failures;
}

const ScreensRegistration midi("midi", midiScreens);

} // namespace
