// The export of the playing song: the save panel with its accessory as the export command shows it, and the
// progress sheet over the main window while the song renders slowed down.
#include "Screens.h"

#include "app/AppDelegate.h"
#include "app/AppWindowControllers.h"
#include "audio/CVNTimeStretchAudioPlayer.h"
#include "export/MacExportSavePanelAccessoryViewController.h"
#include "platform/appkit/Alert.h"
#include "playback/AudioPlaybackController.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLayout>
#include <QTemporaryDir>

namespace {

// Pictures the save panel with the export accessory, then runs a real export of the playing song
// into a temporary folder to catch its progress sheet and quit question. Each half makes its own
// accessory, and the second one starts the export directly, without a save panel. The player is
// shared with the rest of the application, so its tempo and playing state are noted first and put
// back once the cancelled export has ended.
int exportScreens(ScreensContext& c) {
    const auto playback = c.delegate->audioPlaybackController();
    if (!playback || !AudioExportAccessoryFactory::canMake())
        return 2;
    const bool wasPlaying = playback->isPlaying();
    const float tempo = playback->tempoChange();
    int failures = 0;
    QTemporaryDir folder;
    {
        auto accessory =
            std::dynamic_pointer_cast<MacExportSavePanelAccessoryViewController>(AudioExportAccessoryFactory::make());
        if (!accessory)
            return 2;
        QFileDialog panel(c.window);
        panel.setAcceptMode(QFileDialog::AcceptSave);
        // Qt's own dialog is needed here: the accessory is added to the dialog's layout, which a
        // native panel does not offer.
        panel.setOption(QFileDialog::DontUseNativeDialog);
        accessory->setSavePanel(&panel);
        if (QWidget* view = accessory->view(); view && panel.layout())
            panel.layout()->addWidget(view);
        panel.setDirectory(folder.path());
        panel.resize(760, 560);
        panel.show();
        if (!c.save(&panel, QStringLiteral("export-save-panel.png")))
            ++failures;
        panel.hide();
    }
    // A slowed-down render takes long enough to show its progress.
    playback->setTempoChange(-20);
    // The export must not start before the new tempo is in force, or it would render at the old
    // speed.
    ScreensContext::runUntil([&] { return playback->tempoChange() == -20; }, 5000);
    auto accessory =
        std::dynamic_pointer_cast<MacExportSavePanelAccessoryViewController>(AudioExportAccessoryFactory::make());
    if (!accessory || !accessory->view())
        return failures + 1;
    accessory->exportToURL(QUrl::fromLocalFile(QDir(folder.path()).filePath(QStringLiteral("Screens Song.m4a"))));
    // Five percent gives the sheet something to show. The second condition ends the wait if the
    // export finishes or fails before that.
    ScreensContext::runUntil(
        [&] { return accessory->exportController()->percentDone() >= 5 || !accessory->exporting(); });
    if (!accessory->progressPanel() || !c.save(accessory->progressPanel(), QStringLiteral("export-progress.png")))
        ++failures;
    if (!c.save(c.window, QStringLiteral("export-progress-main-window.png")))
        ++failures;
    // The user's quit meanwhile asks whether to cancel the export; Keep Exporting answers it here.
    accessory->askWhetherToQuit([](bool) {});
    auto* question = qobject_cast<appkit::Alert*>(accessory->quitQuestion());
    if (!question || !c.save(question, QStringLiteral("export-quit-question.png")))
        ++failures;
    // The cancel code answers Keep Exporting, so the export is still there for the cancel button
    // below.
    if (question)
        question->endWithReturnCode(question->cancelReturnCode());
    accessory->cancelButtonPressed();
    ScreensContext::runUntil([&] { return !accessory->exporting(); });
    // The accessory and the player each report the end of the export, and both are awaited before
    // the tempo changes again.
    ScreensContext::runUntil([&] { return playback->audioPlayer()->exportStatus() == 0; }, 10000);
    playback->setTempoChange(tempo);
    // Playback resumes only if the song was playing when the run began.
    if (wasPlaying)
        playback->play();
    return failures;
}

const ScreensRegistration exporting("export", exportScreens);

} // namespace
