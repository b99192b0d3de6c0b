// A mark's menu in the close view, and the confirmation its "Delete Mark" asks for, naming the mark.
#include "Screens.h"

#include "app/AppDelegate.h"
#include "app/AppPanes.h"
#include "model/CVNAudioMark.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/Window.h"
#include "playback/AudioPlaybackController.h"
#include "ui/toolkit/PRPAlertView.h"
#include "ui/waveform/MacZoomedWaveformViewController.h"
#include "utilities/CVNPerformBlock.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QWidget>
#include <cstdio>

namespace {

// Adds a mark in the middle of the song, shows it in a waveform view of its own, and saves the
// mark's menu and then the confirmation that its delete action raises. The menu caught from the
// right click links the two halves, as the action is looked up in it. The confirmation is
// cancelled, so the mark stays.
int markMenuScreens(ScreensContext& c) {
    const auto playback = c.delegate->audioPlaybackController();
    if (!playback)
        return 1;
    const double at = playback->mediaItemDuration() * 0.5;
    const auto mark = std::dynamic_pointer_cast<CVNAudioMark>(playback->addAudioMarkAtTime(at));
    if (!mark)
        return 1;
    // The label is set before the menu and the confirmation are made, as the confirmation's text
    // is to name the mark.
    cvnPerformBlockAndWait(mark, [&] { mark->setLabel(QStringLiteral("Chorus")); });
    auto zoomed = std::dynamic_pointer_cast<MacZoomedWaveformViewController>(
        AppPaneFactory::make(QStringLiteral("MacZoomedWaveformViewController")));
    if (!zoomed)
        return 1;
    QWidget* view = zoomed->view();
    view->resize(900, 260);
    view->show();
    // Samples must be loaded before the position is moved, or the picture could show an empty
    // waveform.
    ScreensContext::runUntil([&] { return zoomed->helper()->numSamplesForDisplay() > 0; }, 10000);
    // One second before the mark, so that its handle lies to the right of the view's centre and
    // leaves room for the menu.
    playback->setMediaItemCurrentPosition(at - 1.0);
    ScreensContext::runUntil([&] { return zoomed->clipOriginX() > 0; }, 5000);
    int failures = 0;

    // The menu as a right click on the mark's handle opens it, drawn beside the handle.
    QMenu* shown = nullptr;
    // The presenter only records the menu and does not pop it up, so no open menu holds up the
    // run.
    zoomed->setMenuPresenter([&](QMenu* menu, const QPointF&) { shown = menu; });
    zoomed->macWaveformControlUserDidRightClickOnMark(mark, at, QPointF());
    if (shown) {
        // Qt sends this signal when a menu pops up. This one never does, so it is sent by hand for
        // the handlers that prepare the items.
        emit shown->aboutToShow();
        shown->adjustSize();
        QPixmap picture = view->grab();
        QPainter painter(&picture);
        // The centre, plus the width of the one second up to the mark, plus a gap of 8. At 0.01
        // seconds per point in a view 900 wide that is 450 + 100 + 8 = 558.
        const int x = view->width() / 2 + int(1.0 / zoomed->helper()->secondsPerPoint()) + 8;
        painter.drawPixmap(QPoint(x, 40), shown->grab());
        painter.end();
        const QString path = c.folder + QStringLiteral("/waveform-mark-menu.png");
        const bool ok = picture.save(path);
        std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
        failures += ok ? 0 : 1;
    } else {
        ++failures;
    }

    // "Delete Mark": the confirmation names the mark; cancelled, the mark stays. The import's results, still open
    // on the window from the start, go first, as the user would close them.
    if (auto* window = PRPAlertView::defaultFromWindow())
        if (auto* results = qobject_cast<appkit::Alert*>(window->attachedSheet()))
            for (QPushButton* button : results->buttons())
                if (button->text() == QStringLiteral("OK"))
                    results->endWithReturnCode(results->returnCodeOfButton(button));
    if (QAction* remove = shown ? shown->findChild<QAction*>(QStringLiteral("deleteMarkMenuItem")) : nullptr)
        remove->trigger();
    // Fetched after the trigger, so that it is the confirmation and not an earlier alert.
    appkit::Alert* alert = PRPAlertView::lastAlert();
    if (alert && ScreensContext::runUntil([&] { return alert->isVisible(); }, 5000)) {
        alert->adjustSize();
        failures += c.save(alert, QStringLiteral("waveform-mark-delete-confirmation.png")) ? 0 : 1;
        // The button is found by its text and the alert ended with that button's own code, so the
        // order of the buttons does not matter.
        for (QPushButton* button : alert->buttons())
            if (button->text() == QStringLiteral("Cancel"))
                alert->endWithReturnCode(alert->returnCodeOfButton(button));
    } else {
        ++failures;
    }
    view->hide();
    return failures;
}

const ScreensRegistration markMenu("mark-menu", markMenuScreens);

} // namespace
