// The marks list with the generated song: six marks of every type (some with notes, labels and Morphcue changes)
// in the side bar of the main window and on their own, the Morphcue panel with the switcher, the mark editor
// window, and the Audiomarks pane of the preferences.
#include "Screens.h"

#include "app/AppDelegate.h"
#include "app/MacTunesAndMarksSideBarViewController.h"
#include "app/PreferencesWindowController.h"
#include "model/CVNAudioMark.h"
#include "model/CVNAudioMarkLabel.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNPlaybackParams.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "ui/marks/MacMarksSwitcherViewController.h"
#include "ui/marks/MacMarksTableViewController.h"
#include "utilities/CVNPerformBlock.h"

#include <QElapsedTimer>
#include <QWidget>

namespace {

void settle(int ms = 400) {
    QElapsedTimer t;
    t.start();
    ScreensContext::runUntil([&] { return t.elapsed() > ms; }, ms + 5000);
}

// Six marks: two position marks (one labelled from a preset, one with a note), a loop mark with Morphcue changes,
// a skip mark, an undefined mark and a second loop mark with a long note.
void addMarks(AudioPlaybackController& playback) {
    const double d = playback.mediaItemDuration();
    const auto store = CVNMediaController::sharedCVNMediaController();
    const auto config = store ? store->configData() : nullptr;
    if (config)
        cvnPerformBlockAndWait(config, [&] {
            if (!config->audioMarkLabels().isEmpty())
                return;
            for (const char* name : {"Verse", "Chorus", "Bridge"}) {
                auto preset =
                    CVNAudioMarkLabel::createInContext(config->managedObjectContext(), QString::fromLatin1(name));
                preset->setShortLabel(QString::fromLatin1(name).left(1));
                config->addAudioMarkLabelsObject(preset);
            }
        });
    struct Spec {
        double at;
        int type;
        double loopEnd;
        const char* label;
        const char* note;
        uint32_t flags;
    };
    const Spec specs[] = {
        {0.05, CVNAudioMarkTypePosition, 0, "Verse", "", 0},
        {0.2, CVNAudioMarkTypeLoop, 0.32, "Chorus", "Slow down and count the rests.",
         CVNPlaybackParamFlagTempo | CVNPlaybackParamFlagPitch | CVNPlaybackParamFlagFileGain},
        {0.4, CVNAudioMarkTypeSkip, 0, "", "", 0},
        {0.55, CVNAudioMarkTypeUndefined, 0, "", "", 0},
        {0.7, CVNAudioMarkTypePosition, 0, "Bridge", "Breathe before the high note.", CVNPlaybackParamFlagFilePan},
        {0.8, CVNAudioMarkTypeLoop, 0.9, "Coda",
         "Last run: keep the tempo steady through the ritardando and listen to the bass line under it.", 0},
    };
    for (const Spec& s : specs) {
        const auto mark = playback.addAudioMarkAtTime(d * s.at);
        if (!mark)
            continue;
        cvnPerformBlockAndWait(mark, [&] {
            if (s.type == CVNAudioMarkTypeLoop)
                mark->setValueForKey(d * s.loopEnd, QStringLiteral("loopTime"));
            mark->setType(s.type);
            if (*s.label)
                mark->setLabel(QString::fromLatin1(s.label));
            if (*s.note)
                mark->setValueForKey(QString::fromLatin1(s.note), QStringLiteral("textNote"));
            if (s.flags) {
                mark->setChangeFlagsAsBits(s.flags);
                const auto params = mark->changePlaybackParams();
                params->setTempoAsFloat(-20);
                params->setPitchAsFloat(2);
                params->setFileGainDbAsFloat(-3);
                params->setFilePanAsFloat(0.4f);
                mark->setDelayTimeAsInterval(1.0);
                mark->setChangePeriodAsInterval(4.0);
            }
        });
    }
    ScreensContext::runUntil([&] { return playback.sortedAudioMarkArray().size() >= 6; }, 10000);
}

int marksListScreens(ScreensContext& c) {
    const auto playback = c.delegate->audioPlaybackController();
    if (!playback)
        return 1;
    addMarks(*playback);
    int failures = 0;

    // In the side bar of the main window.
    const auto bar = c.controller->tunesAndMarksSideBarViewController();
    if (bar)
        bar->setMarksVisible(true, false);
    settle();
    failures += c.save(c.window, QStringLiteral("marks-main-window.png")) ? 0 : 1;
    const auto list = bar ? std::dynamic_pointer_cast<MacMarksTableViewController>(bar->marksTablePane()) : nullptr;
    if (!list)
        return failures + 1;
    failures += c.save(list->view(), QStringLiteral("marks-list.png")) ? 0 : 1;

    // Morphcue on: the initial-values row heads the list and the panel with the switcher opens.
    if (const auto song = std::dynamic_pointer_cast<CVNMediaItemLocalData>(playback->currentItemLocalData()))
        cvnPerformBlockAndWait(song, [&] { song->setValueForKey(true, QStringLiteral("morphcueEnabled")); });
    ScreensContext::runUntil([&] { return list->arrangedObjects().size() >= 7; }, 10000);
    settle(600);
    const auto rows = list->arrangedObjects();
    if (rows.size() >= 3)
        list->morphcueSwitcherViewController()->setSelectedAudioMarkProxy(rows[2]);
    settle();
    failures += c.save(list->view(), QStringLiteral("marks-list-morphcue.png")) ? 0 : 1;
    failures += c.save(list->morphcueSwitcherViewController()->view(), QStringLiteral("marks-switcher.png")) ? 0 : 1;

    // The editor window on the loop mark with its changes.
    const auto marks = playback->sortedAudioMarkArray();
    if (marks.size() >= 2) {
        list->showMarksEditorForAudioMark(
            std::dynamic_pointer_cast<CVNAudioMark>(marks[1].value<platform::ObjectPtr>()));
        settle(800);
        const auto editor = list->marksEditorWindowController();
        failures += c.save(editor->window(), QStringLiteral("marks-editor.png")) ? 0 : 1;
        editor->close();
    } else {
        ++failures;
    }
    if (const auto song = std::dynamic_pointer_cast<CVNMediaItemLocalData>(playback->currentItemLocalData()))
        cvnPerformBlockAndWait(song, [&] { song->setValueForKey(false, QStringLiteral("morphcueEnabled")); });
    settle();

    // The Audiomarks pane of the preferences with the label presets.
    const auto prefs = c.controller->prefsWindowController();
    prefs->showWindow();
    prefs->showAudiomarks();
    settle();
    failures += c.save(prefs->window(), QStringLiteral("marks-prefs-audiomarks.png")) ? 0 : 1;
    prefs->close();
    if (bar)
        bar->setMarksVisible(false, false);
    return failures;
}

const ScreensRegistration marksList("marks-list", marksListScreens);

} // namespace
