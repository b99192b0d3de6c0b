/*
 * Builds the now-playing strip and keeps it in step with the playback controller and the main
 * window controller. makeView creates the widgets and connects the clicks; loadView then fills
 * them once by hand and registers the callbacks and observers that refresh them later. Song data
 * flows through updateAllViews for the texts and artwork and through updateDisplayForImportState
 * for the status label. A mode click goes to an AppController setter, and updateModeButtons reads
 * the resulting state back, so the buttons hold no mode state of their own. Song values are read
 * inside the song's perform block, and widgets are touched outside it.
 */
#include "app/MacTopToolbarViewController.h"

#include "app/AppController.h"
#include "app/AppPanes.h"
#include "app/AppShellPanes.h"
#include "app/AppWindowControllers.h"
#include "media-library/CVNIMediaItem.h"
#include "media-library/CVNIMediaItemArtwork.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "store/CVNStoreServices.h"
#include "ui/toolkit/CVNMacUIView.h"
#include "ui/toolkit/CVNReadoutLabel.h"
#include "ui/toolkit/CVNViewEnhancements.h"
#include "ui/toolkit/VelloraLocalizedStrings.h"
#include "ui/toolkit/VelloraMacButton.h"
#include "utilities/CVNPerformBlock.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("MacTopToolbarViewController", text);
}

// Side in logical pixels, shared by the drawn placeholder and the fixed size of the artwork label,
// so the placeholder fills the label exactly.
constexpr int kArtworkSide = 44;

// The placeholder artwork: a plain note on a soft square, drawn once.
QPixmap noArtworkImage() {
    // Built on the first call and not at namespace level, because a QPixmap needs the running GUI
    // application. Later calls return the same implicitly shared pixmap.
    static const QPixmap image = [] {
        // The store is 88 by 88 real pixels with a ratio of 2, so the painter below works in 44 by
        // 44 logical units and the note stays sharp on dense screens. The ratio has to be set
        // before the painter opens, or the coordinates would cover only a quarter of the image.
        QPixmap pixmap(kArtworkSide * 2, kArtworkSide * 2);
        pixmap.setDevicePixelRatio(2);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xd8, 0xdb, 0xe0));
        p.drawRoundedRect(QRectF(0, 0, kArtworkSide, kArtworkSide), 5, 5);
        p.setBrush(QColor(0x8a, 0x90, 0x99));
        // The head spans x 13 to 23 and y 27 to 35. The stem starts at x 21 and runs from y 10
        // down to 31, so it overlaps the head and the two join without a gap.
        p.drawEllipse(QRectF(13, 27, 10, 8));
        p.drawRect(QRectF(21, 10, 2.5, 21));
        p.drawRect(QRectF(21, 10, 10, 3));
        return pixmap;
    }();
    return image;
}

// Fixes one size for the mode buttons as well as the up-next and library buttons, so a change here
// moves them all together.
VelloraMacButton* modeButton(QWidget* parent, const QString& name, const QString& accessible, const QString& label,
                             const QString& type) {
    return makePaneButton(parent, name, accessible, label, type, QSize(40, 28));
}

QLabel* textField(QWidget* parent, const QString& name, const QString& accessible, int pointSize, bool bold) {
    auto* label = new CVNReadoutLabel(accessible, parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setBold(bold);
    label->setFont(font);
    // Titles and artists come from song data. With the label's default format, a title containing
    // something like "<b>" would be rendered as markup instead of being shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->setMinimumWidth(40);
    // A whole line of the font: descenders (an underscore, a "g") are drawn, not clipped.
    label->setMinimumHeight(QFontMetrics(font).height());
    // The horizontal size hint is ignored, so a very long title cannot widen the toolbar and with
    // it the window. The layout hands out the width, down to the minimum of 40 set above.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}
} // namespace

MacTopToolbarViewController::MacTopToolbarViewController() {
    setTitle(QStringLiteral("MacTopToolbarViewController"));
}

// Both observers are detached before the members go, and each may be null if loadView never ran or
// found no controller to watch. The popover was created without a parent, so no Qt parent deletes
// it and this pane must; if it was never opened the pointer is null and the delete does nothing.
MacTopToolbarViewController::~MacTopToolbarViewController() {
    if (m_tempoChangeKvo)
        m_tempoChangeKvo->removeObservation();
    if (m_modeButtonsKvo)
        m_modeButtonsKvo->removeObservation();
    delete m_upNextQueuePopover;
}

// Gives null when there is no playback controller or when it is of another class, so callers test
// the result each time and do not keep it.
std::shared_ptr<AudioPlaybackController> MacTopToolbarViewController::playback() {
    return std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
}

std::shared_ptr<AppController> MacTopToolbarViewController::mainWindowController() {
    return mainWindowControllerOfPanes();
}

QString MacTopToolbarViewController::artistAlbumLine(const QString& artist, const QString& album) {
    if (artist.isEmpty() && album.isEmpty())
        return QString();
    // One missing name is filled in: artist "Ann" without an album gives "Ann - Unknown Album".
    // The two-argument form of arg replaces both places in one pass, so an artist name that itself
    // contains "%2" is not substituted again.
    return tr("%1 - %2").arg(artist.isEmpty() ? tr("Unknown Artist") : artist,
                             album.isEmpty() ? tr("Unknown Album") : album);
}

// Every widget here has a Qt parent under the returned view, so the view owns them. The members
// are QPointers that turn null when the view is destroyed, which is why the update methods test
// them first.
QWidget* MacTopToolbarViewController::makeView() {
    auto* view = new CVNMacUIView;
    view->setObjectName(QStringLiteral("MacTopToolbarViewController"));
    view->setAccessibleName(tr("Now Playing"));
    auto* outer = new QHBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* box = new QFrame(view);
    m_boxView = box;
    box->setObjectName(QStringLiteral("boxView"));
    outer->addWidget(box);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(4);

    m_waveformButton = modeButton(box, QStringLiteral("waveformButton"), tr("Waveform"), QStringLiteral("waveformMode"),
                                  QStringLiteral("roundedLeft"));
    m_eqButton = modeButton(box, QStringLiteral("eqButton"), tr("Equalizer"), QStringLiteral("EQMode"),
                            QStringLiteral("square"));
    m_lyricsButton = modeButton(box, QStringLiteral("lyricsButton"), tr("Lyrics"), QStringLiteral("lyricsMode"),
                                QStringLiteral("roundedRight"));
    auto* modes = new QHBoxLayout;
    // No spacing between the three buttons, so they sit edge to edge and read as one group.
    modes->setSpacing(0);
    modes->addWidget(m_waveformButton);
    modes->addWidget(m_eqButton);
    modes->addWidget(m_lyricsButton);
    row->addLayout(modes);
    row->addSpacing(8);

    m_albumArtworkImageView = new QLabel(box);
    m_albumArtworkImageView->setObjectName(QStringLiteral("albumArtworkImageView"));
    m_albumArtworkImageView->setAccessibleName(tr("Artwork"));
    m_albumArtworkImageView->setFixedSize(kArtworkSide, kArtworkSide);
    // The label scales whatever pixmap it gets to its fixed square, so updateAllViews can hand
    // over artwork of any size without resizing it.
    m_albumArtworkImageView->setScaledContents(true);
    row->addStretch(1);
    row->addWidget(m_albumArtworkImageView);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    m_songTitleTextField = textField(box, QStringLiteral("songTitleTextField"), tr("Title"), 13, true);
    m_artistAlbumTextField = textField(box, QStringLiteral("artistAlbumTextField"), tr("Artist and Album"), 11, false);
    m_statusLabel = textField(box, QStringLiteral("statusLabel"), tr("Status"), 10, false);
    texts->addWidget(m_songTitleTextField);
    texts->addWidget(m_artistAlbumTextField);
    texts->addWidget(m_statusLabel);
    // The texts take four parts of the spare width against one part for the stretch on each side,
    // which keeps artwork and texts near the middle while the buttons stay at the ends.
    row->addLayout(texts, 4);
    row->addStretch(1);

    m_upNextButton = modeButton(box, QStringLiteral("upNextButton"), tr("Up Next"), QStringLiteral("upNextList"),
                                QStringLiteral("rounded"));
    m_tunesButton = modeButton(box, QStringLiteral("tunesButton"), tr("Library"), QStringLiteral("tunesMode"),
                               QStringLiteral("rounded"));
    m_getInfoButton = new QToolButton(box);
    m_getInfoButton->setObjectName(QStringLiteral("getInfoButton"));
    m_getInfoButton->setAccessibleName(tr("Get Info"));
    m_getInfoButton->setToolTip(tr("Get Info"));
    m_getInfoButton->setAutoRaise(true);
    m_getInfoButton->setIcon(box->style()->standardIcon(QStyle::SP_MessageBoxInformation));
    m_getInfoButton->setIconSize(QSize(18, 18));
    row->addWidget(m_getInfoButton);
    // The side bar's lists, pressed in while shown (the View menu has the same commands).
    const auto sideBarButton = [box](const QString& name, const QString& title, QStyle::StandardPixmap icon) {
        auto* button = new QToolButton(box);
        button->setObjectName(name);
        button->setAccessibleName(title);
        button->setToolTip(title);
        button->setAutoRaise(true);
        button->setCheckable(true);
        button->setIcon(box->style()->standardIcon(icon));
        button->setIconSize(QSize(18, 18));
        return button;
    };
    auto* marksListButton = sideBarButton(QStringLiteral("marksListButton"), tr("Marks List"),
                                          QStyle::SP_FileDialogListView);
    auto* upNextListButton = sideBarButton(QStringLiteral("upNextListButton"), tr("Up Next List"),
                                           QStyle::SP_FileDialogContentsView);
    row->addWidget(marksListButton);
    row->addWidget(upNextListButton);
    row->addWidget(m_upNextButton);
    row->addWidget(m_tunesButton);
    for (const auto& [sideBarToggle, command] : {std::pair{marksListButton, "toggleMarksListMenuItemSelected:"},
                                                 std::pair{upNextListButton, "toggleUpNextListMenuItemSelected:"}}) {
        // Copied into plain locals because a lambda cannot capture structured bindings before
        // C++20. The command strings are literals, so keeping just the pointer in the lambda is
        // enough.
        QToolButton* button = sideBarToggle;
        const char* action = command;
        logPositionWhenShown(button);
        // A checkable button has already flipped itself when clicked arrives. If there is no main
        // window controller, or nothing performs the command, the flip is undone so that the
        // button does not show a list that never came or went.
        QObject::connect(button, &QAbstractButton::clicked, button, [this, button, action] {
            // The command answers with the state the button shows.
            if (auto app = mainWindowController(); !app || !app->tryToPerform(QString::fromLatin1(action), button))
                button->setChecked(!button->isChecked());
        });
    }
    // The artwork needs 44 plus the margins of 4 above and below, 52 in all, so it fits within
    // this height.
    view->setMinimumHeight(56);

    // Takes the setter as a member pointer, so the four mode buttons share one click path. The
    // button is the connection's context object, so the connection ends when the button is
    // destroyed.
    auto choose = [this](void (AppController::*set)(const QVariant&), VelloraMacButton* button) {
        QObject::connect(button, &QAbstractButton::clicked, button, [this, set, button] {
            if (auto app = mainWindowController()) {
                // A click flips the button; the main window controller decides what that means and answers
                // with the state the button shows.
                (app.get()->*set)(button->state() ? 0 : 1);
                // Reads the state back at once. The observer set up in loadView reports the same
                // change asynchronously on the main queue, so relying on it alone would leave the
                // button in its old state for a moment.
                updateModeButtons();
            }
        });
    };
    choose(&AppController::setWaveformModeState, m_waveformButton);
    choose(&AppController::setEqualizerModeState, m_eqButton);
    choose(&AppController::setLyricsModeState, m_lyricsButton);
    choose(&AppController::setTunesModeState, m_tunesButton);
    for (QWidget* button : {m_waveformButton.data(), m_eqButton.data(), m_lyricsButton.data(), m_tunesButton.data()})
        logPositionWhenShown(button);
    logPositionWhenShown(m_getInfoButton);
    // These two open something instead of switching a mode, so they bypass choose and call the
    // pane's own methods.
    QObject::connect(m_upNextButton, &QAbstractButton::clicked, view, [this] { upNextQueueButtonClicked(); });
    QObject::connect(m_getInfoButton, &QAbstractButton::clicked, view, [this] { getInfoMenuSelected(); });
    return view;
}

// The base class goes first because the lines below need the view and its widgets to exist. The
// two update calls supply the initial content, and the blocks and observers registered after them
// take over from there.
void MacTopToolbarViewController::loadView() {
    MacAudioBaseViewController::loadView();
    view()->setProperty("wantsLayer", true);
    updateAllViews();
    updateModeButtons();
    // The pane arrives as an argument, so the block captures nothing and creates no ownership
    // cycle. The static_cast relies on the block being called with the pane it was registered on.
    setMediaItemLocalDataChangedBlock(cvnBlock<Pane, platform::ObjectPtr>([](Pane pane, platform::ObjectPtr song) {
        auto& toolbar = static_cast<MacTopToolbarViewController&>(pane);
        toolbar.updateAllViews();
        // updateAllViews does not touch the status label, so when the song goes away the label is
        // reset here; otherwise the previous song's tempo or progress could stay on screen.
        if (!song)
            toolbar.updateDisplayForImportState(0, -1);
    }));
    setMediaItemLocalDataImportStatusChangedBlock(cvnBlock<Pane, platform::ObjectPtr, int32_t, float>(
        [](Pane pane, platform::ObjectPtr, int32_t status, float progress) {
            static_cast<MacTopToolbarViewController&>(pane).updateDisplayForImportState(status, progress);
        }));
    if (auto controller = playback()) {
        // The observer block holds the pane weakly, because the pane owns the observer and a
        // strong reference would keep both alive for good.
        std::weak_ptr<platform::Object> weakPane = weak_from_this();
        // Runs on whichever thread changed the tempo, so it must not touch a widget. It finds the
        // current song, reads the song's import state inside that song's perform block, and then
        // hops to the main queue to redraw. The new tempo is not passed along, since
        // updateDisplayForImportState reads outputTempoChange again itself.
        m_tempoChangeKvo = CVNKeyValueObserver::addKvoWithObject(
            controller, shared_from_this(), QStringLiteral("outputTempoChange"), 0,
            CVNKeyValueObserverBlockMethodCurrentThread, {},
            [weakPane](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr& object,
                       const platform::KeyValueChange&) {
                auto controller = std::dynamic_pointer_cast<AudioPlaybackController>(object);
                auto song = controller ? controller->currentItemLocalData() : nullptr;
                if (!song)
                    return;
                // Held weakly so that a waiting block does not keep a song alive only to refresh a
                // label; if the song has gone by then, the block does nothing.
                std::weak_ptr<CVNMediaItemLocalData> weakSong = song;
                cvnPerformBlock(song, [weakPane, weakSong] {
                    auto song = weakSong.lock();
                    if (!song)
                        return;
                    const int32_t status = song->importStatus();
                    const float progress = song->importProgressAsFloat();
                    // Only plain numbers cross to the main queue, copied by value. The pane is
                    // locked there and not earlier, so one that was closed in the meantime is
                    // skipped.
                    platform::DispatchQueue::main()->async([weakPane, status, progress] {
                        if (auto pane = std::static_pointer_cast<MacTopToolbarViewController>(weakPane.lock()))
                            pane->updateDisplayForImportState(status, progress);
                    });
                });
            });
    }
    if (auto app = mainWindowController()) {
        // One observer covers all eight keys, and any change refreshes all four buttons. The pane
        // is passed in as the observer object, so the lambda captures nothing, and delivery on the
        // main queue makes it fine to touch the buttons.
        m_modeButtonsKvo = CVNKeyValueObserver::addKvoWithObject(
            app, shared_from_this(),
            QStringList{QStringLiteral("waveformModeState"), QStringLiteral("equalizerModeState"),
                        QStringLiteral("lyricsModeState"), QStringLiteral("tunesModeState"),
                        QStringLiteral("waveformButtonEnabled"), QStringLiteral("equalizerButtonEnabled"),
                        QStringLiteral("lyricsButtonEnabled"), QStringLiteral("tunesButtonEnabled")},
            0, CVNKeyValueObserverBlockMethodMainAsync, platform::DispatchQueue::main(),
            [](const platform::ObjectPtr& obs, const QString&, const platform::ObjectPtr&,
               const platform::KeyValueChange&) {
                if (auto pane = std::dynamic_pointer_cast<MacTopToolbarViewController>(obs))
                    pane->updateModeButtons();
            });
        // Installed only when no hint handler is set yet, so an existing one is kept. The app
        // controller may outlive this pane, hence the weak pointer and the check that the button
        // still exists.
        if (!app->showTunesToolTip)
            app->showTunesToolTip = [weak = std::weak_ptr<platform::Object>(weak_from_this())] {
                auto pane = std::static_pointer_cast<MacTopToolbarViewController>(weak.lock());
                if (!pane || !pane->m_tunesButton)
                    return;
                // Shown by itself, once, beside the button: a new user learns where the songs are.
                pane->m_tunesButton->setToolTip(tr("Show the library to choose a song"));
                CVNHelpManager::cvnShowToolTipAsContextHelpForView(pane->m_tunesButton);
                CVNLog(QStringLiteral("The tunes button hint shows \"%1\"").arg(pane->m_tunesButton->toolTip()));
            };
    }
}

void MacTopToolbarViewController::updateModeButtons() {
    auto app = mainWindowController();
    if (!app)
        return;
    // One row per button with its state and enabled flag. A new mode button needs a row here, a
    // choose call in makeView and its two keys in the loadView observer.
    const std::tuple<VelloraMacButton*, QVariant, bool> rows[] = {
        {m_waveformButton, app->waveformModeState(), app->waveformButtonEnabled()},
        {m_eqButton, app->equalizerModeState(), app->equalizerButtonEnabled()},
        {m_lyricsButton, app->lyricsModeState(), app->lyricsButtonEnabled()},
        {m_tunesButton, app->tunesModeState(), app->tunesButtonEnabled()},
    };
    for (const auto& [button, state, enabled] : rows) {
        if (!button)
            continue;
        // The state is a QVariant and any non-zero number counts as on; an unset one converts to 0
        // and shows the button as off.
        button->setState(state.toInt() ? 1 : 0);
        button->setEnabled(enabled);
    }
}

void MacTopToolbarViewController::updateAllViews() {
    // The labels are made together in makeView, so this one test also covers the artist and
    // artwork labels. It stops calls that come before the view exists or after it is destroyed.
    if (!m_songTitleTextField)
        return;
    auto controller = playback();
    auto song = controller ? controller->currentItemLocalData() : nullptr;
    // Without a song the placeholder texts and the note image are shown. The status label is left
    // to the caller.
    if (!song) {
        m_songTitleTextField->setText(tr("No Song Selected"));
        m_artistAlbumTextField->setText(tr("Please select a song"));
        m_albumArtworkImageView->setPixmap(noArtworkImage());
        return;
    }
    QString artist, title, album;
    QVariant persistentID;
    QUrl cached;
    int mildType = 0;
    // All values are read in a single block, so title, artist and album belong to the same moment.
    // Capturing the locals by reference is sound only because this call waits for the block to
    // finish.
    cvnPerformBlockAndWait(song, [&] {
        artist = song->artist().toString();
        title = song->title().toString();
        album = song->albumTitle().toString();
        persistentID = song->persistentID();
        cached = song->cachedAudioDataURLAsURL();
        mildType = song->mildTypeAsEnum();
    });
    m_songTitleTextField->setText(title);
    m_artistAlbumTextField->setText(artistAlbumLine(artist, album));
    QImage artwork;
    // Only songs of type 2 are looked up in the music library, by persistent ID. If that yields no
    // image, or the song is of another type, the artwork embedded in the cached audio file is
    // tried next.
    if (mildType == 2)
        if (auto store = cvnMediaController(); store && store->options().musicLibrary)
            if (auto item = store->options().musicLibrary->mpMediaItemFromPersistentID(persistentID))
                artwork = item->artworkImage();
    if (artwork.isNull() && cached.isValid())
        if (auto embedded = CVNIMediaItem::artworkFromURL(cached))
            artwork = embedded->imageWithSize(QSizeF());
    // A song without any artwork gets an empty pixmap, which clears the previous song's image. The
    // drawn note is kept for the case of no song.
    m_albumArtworkImageView->setPixmap(artwork.isNull() ? QPixmap() : QPixmap::fromImage(artwork));
}

// Status 7 is the one that shows the tempo; any other status is turned into a message with its
// progress. Call it on the main thread, since it writes to labels.
void MacTopToolbarViewController::updateDisplayForImportState(int32_t status, float progress) {
    if (!m_statusLabel)
        return;
    QString text;
    if (status == 7) {
        auto controller = playback();
        auto song = controller ? controller->currentItemLocalData() : nullptr;
        // Stays 0 when there is no current song, which then takes the same path as a song without
        // a tempo and leaves the text empty.
        float bpm = 0;
        if (song)
            cvnPerformBlockAndWait(song, [&] { bpm = song->valueForKey(QStringLiteral("bpm")).toFloat(); });
        // No tempo found (0): nothing to tell, rather than "0 BPM".
        if (bpm > 0)
            text = CVNMediaItemLocalData::stringForBPM(bpm, controller ? controller->outputTempoChange() : 0);
        // Title and artwork are refreshed along with this status. This cannot loop, because
        // updateAllViews never calls back into this method.
        updateAllViews();
    } else {
        text = CVNMediaItemLocalData::userMessageForImportStatus(status, progress);
    }
    // An empty label is hidden instead of left blank, so the layout gives its line back to the
    // title and artist. A text such as "Ready" is shown as "[ Ready ]".
    m_statusLabel->setVisible(!text.isEmpty());
    m_statusLabel->setText(text.isEmpty() ? QString() : QStringLiteral("[ %1 ]").arg(text));
}

void MacTopToolbarViewController::rewindButtonPressed() {
    if (auto controller = playback())
        controller->previousItem();
}

void MacTopToolbarViewController::forwardButtonPressed() {
    if (auto controller = playback())
        controller->nextItem();
}

void MacTopToolbarViewController::getInfoMenuSelected() {
    // Any missing link, be it the song, the main window controller or its information window
    // controller, ends as a null window below, and the click does nothing.
    const auto song = std::dynamic_pointer_cast<CVNMediaItemLocalData>(mild());
    auto app = mainWindowController();
    auto info = song && app ? app->getInfoWindowController() : nullptr;
    auto* window = dynamic_cast<AppGetInfoWindow*>(info.get());
    if (!window)
        return;
    // The list is set before the index because index 0 refers to the song just handed over. The
    // cast pointer is borrowed from info, which has to stay alive until the window is shown.
    window->setMediaItems({song});
    window->setSelectedItemIndex(0);
    info->showWindow();
}

// The list pane and its popover are made on the first click and reused afterwards; selection, size
// and position are worked out afresh at every click.
void MacTopToolbarViewController::upNextQueueButtonClicked() {
    if (!m_upNextQueueViewController)
        m_upNextQueueViewController = AppPaneFactory::make(QStringLiteral("MacUpNextQueueViewController"));
    if (!m_upNextQueuePopover) {
        // A parentless frame with the popup flag is its own top-level window, which Qt closes on a
        // click outside it. Closing only hides it, so the next click can show it again.
        auto* popover = new QFrame(nullptr, Qt::Popup);
        popover->setObjectName(QStringLiteral("upNextQueuePopover"));
        popover->setAccessibleName(tr("Up Next"));
        popover->setFrameShape(QFrame::StyledPanel);
        CVNViewEnhancements::addAutoLayoutSubview(popover, m_upNextQueueViewController->view());
        m_upNextQueuePopover = popover;
    }
    // Passed on at every opening, so that the list's selection follows the item playing now and
    // not the one from last time.
    if (auto controller = playback())
        m_upNextQueueViewController->setValueForKey(QVariant::fromValue(controller->currentItemIndex()),
                                                    QStringLiteral("selectionIndex"));
    QWidget* window = view()->window();
    const int width = std::max(m_upNextQueueViewController->view()->width(), 320);
    // Seven tenths of the window's height: a frame 800 high gives 560.
    const int height = window ? int(window->frameGeometry().height() * 0.7) : 0;
    m_upNextQueuePopover->resize(width, height);
    // Under the button, kept inside the window and the screen: the button sits near the window's right edge.
    QRect place(m_upNextButton->mapToGlobal(QPoint(m_upNextButton->width() / 2 - width / 2, m_upNextButton->height())),
                QSize(width, height));
    // The rectangle starts centred under the button: with a button 40 wide and a list 320 wide it
    // begins 140 to the left of it. QRect's right is left plus width minus 1, hence the + 1. In
    // bounds from 0 to 999, a list 320 wide can start at 680 at most, so a start of 800 moves back
    // to 680. If the list is larger than the bounds, the outer max wins and the left or top edge
    // stays visible.
    const auto keepInside = [&place](const QRect& bounds) {
        if (bounds.isEmpty())
            return;
        place.moveLeft(std::max(bounds.left(), std::min(place.left(), bounds.right() - place.width() + 1)));
        place.moveTop(std::max(bounds.top(), std::min(place.top(), bounds.bottom() - place.height() + 1)));
    };
    if (window)
        keepInside(window->frameGeometry());
    // The screen comes after the window, so it has the last word when part of the window lies off
    // the screen.
    if (QScreen* screen = window ? window->screen() : nullptr)
        keepInside(screen->availableGeometry());
    m_upNextQueuePopover->move(place.topLeft());
    m_upNextQueuePopover->show();
}
