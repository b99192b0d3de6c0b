// The tempo and pitch panel and the loop panel as the main window holds them while the song plays, the
// loop-trainer settings sheet and the position sheet.
#include "Screens.h"

#include "app/AppController.h"
#include "platform/appkit/Alert.h"
#include "playback/AudioPlaybackController.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/marks/CVNTimeIntervalFormatter.h"
#include "ui/marks/JumpToPositionWindowController.h"
#include "ui/marks/MacLoopTrainerSettingsViewController.h"
#include "ui/marks/TempoPitchViewController.h"
#include "ui/toolkit/PRPAlertView.h"

#include <QCoreApplication>

namespace {

// Moves tempo and pitch off their defaults, saves the main window and its two panels, then shows
// the trainer, position and loop length sheets one at a time as windows and saves each. The sheets
// share one helper; the alert for an unreadable time has its own block, because its sheet must
// stay open beneath it. Failures are added up, and both presets return to 0 at the end.
int marksPanelsScreens(ScreensContext& c) {
    int failures = 0;
    const auto controller = AudioPlaybackController::sharedAudioPlaybackController();
    auto panel = std::dynamic_pointer_cast<TempoPitchViewController>(c.controller->tempoPitchViewController());
    if (!panel || !controller)
        return 1;
    // A slower, lower song: both wheels away from their defaults.
    panel->tempoPresetSelected(-25);
    panel->pitchPresetSelected(-2);
    // Both sliders must show the new values first, since the pictures are taken from the widgets.
    ScreensContext::runUntil(
        [&] {
            return panel->tempoSliderViewController()->value() == -25 &&
                   panel->pitchSliderViewController()->value() == -2;
        },
        20000);
    failures += c.save(c.window, QStringLiteral("marks-panels-main-window.png")) ? 0 : 1;
    failures += c.save(panel->view(), QStringLiteral("marks-panels-tempo-pitch.png")) ? 0 : 1;
    if (QWidget* loop = c.window->findChild<QWidget*>(QStringLiteral("BasicLoopPanelViewController")))
        failures += c.save(loop, QStringLiteral("marks-panels-loop.png")) ? 0 : 1;
    else
        ++failures;

    auto sheetPicture = [&](MacAudioBaseWindowController& sheet, const QString& name) {
        // The controller is handed over before the window is asked for, so the sheet has it by the
        // time its contents are shown.
        sheet.setAudioPlaybackController(controller);
        QWidget* window = sheet.window();
        window->adjustSize();
        window->show();
        // Runs the layout and paint events queued by the resize and show, so that the picture has
        // the final layout.
        QCoreApplication::processEvents();
        failures += c.save(window, name) ? 0 : 1;
        window->hide();
    };
    MacLoopTrainerSettingsWindowController trainer;
    sheetPicture(trainer, QStringLiteral("marks-panels-loop-trainer-settings.png"));
    JumpToPositionWindowController jump;
    // One class serves two sheets, so the type is set before the helper asks for the window.
    jump.setWindowControllerType(JumpToPositionWindowController::JumpToTime);
    sheetPicture(jump, QStringLiteral("marks-panels-jump-to-time.png"));
    // The alert of an entry that cannot be read as a time, as it comes down on the sheet.
    {
        // Lives only in this block, so this sheet is gone before the loop length sheet is made.
        JumpToPositionWindowController invalid;
        invalid.setAudioPlaybackController(controller);
        QWidget* window = invalid.window();
        window->adjustSize();
        window->show();
        invalid.timeEntryTextField()->setFocus();
        invalid.timeEntryTextField()->setText(QStringLiteral("twelve"));
        // Reports the failed entry directly, with the same text as in the field, so no typing or
        // loss of focus has to be simulated.
        invalid.controlDidFailToFormatString(QStringLiteral("twelve"), CVNTimeIntervalFormatter::parseErrorText());
        appkit::Alert* alert = PRPAlertView::lastAlert();
        if (alert && ScreensContext::runUntil([&] { return alert->isVisible(); }, 5000)) {
            alert->adjustSize();
            failures += c.save(alert, QStringLiteral("marks-panels-invalid-time-alert.png")) ? 0 : 1;
            // The alert is ended before its sheet is hidden, and the events that follow are run
            // while the sheet still exists.
            alert->endWithReturnCode(appkit::Alert::kFirstButtonReturn);
            QCoreApplication::processEvents();
        } else {
            ++failures;
        }
        window->hide();
    }
    JumpToPositionWindowController length;
    length.setWindowControllerType(JumpToPositionWindowController::SetLoopLength);
    sheetPicture(length, QStringLiteral("marks-panels-set-loop-length.png"));

    // Tempo and pitch belong to the playing song and not to this function, so they are put back to
    // 0 for whatever runs next.
    panel->tempoPresetSelected(0);
    panel->pitchPresetSelected(0);
    return failures;
}

const ScreensRegistration marksPanels("marks-panels", marksPanelsScreens);

} // namespace
