/*
 * Lets the user choose what happens at the end of a track or playlist, with two further options,
 * and stores the choices in the media store's config object. Clicks write to the config, and an
 * observer on its keys calls readConfig, which sets the controls, so changes made elsewhere show
 * up too. Config access runs in blocks performed on that object, while the widgets are updated
 * outside them. Choosing to stop at the end of a track also opens a gap that holds a related
 * checkbox.
 */
#include "app/MacPlaybackSettingsViewController.h"

#include "model/CVNConfigData.h"
#include "platform/appkit/Animation.h"
#include "platform/foundation/DispatchQueue.h"
#include "store/CVNMediaController.h"
#include "utilities/CVNPerformBlock.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("MacPlaybackSettingsViewController", text);
}
const QString kStopAtEndOfSong = QStringLiteral("stopAtEndOfSong");
const QString kRestartPlaylist = QStringLiteral("restartPlaylistWhenReachEnd");
const QString kSaveLastPlayedPosition = QStringLiteral("saveLastPlayedPosition");
const QString kNextTrackAfterStop = QStringLiteral("nextTrackAfterStopAtEndOfSong");
} // namespace

MacPlaybackSettingsViewController::MacPlaybackSettingsViewController() = default;

MacPlaybackSettingsViewController::~MacPlaybackSettingsViewController() {
    // Ends the observation set up in viewDidLoad along with the pane.
    m_pbsKvoManager->removeAllKvos();
}

QWidget* MacPlaybackSettingsViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("MacPlaybackSettingsViewController"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(24, 18, 24, 18);
    column->setSpacing(6);
    // The group makes the three choices exclusive. The ids given below are the numbers writeChoice
    // receives.
    auto* group = new QButtonGroup(view);
    const auto cell = [&](QPointer<QRadioButton>& slot, const char* name, int id) {
        slot = new QRadioButton(view);
        slot->setObjectName(QString::fromLatin1(name));
        group->addButton(slot, id);
        column->addWidget(slot);
    };
    cell(m_regularPlaybackCell, "regularPlaybackCell", 0);
    cell(m_playlistRepeatCell, "playlistRepeatCell", 1);
    cell(m_stopAtEndOfTrackCell, "stopAtEndOfTrackCell", 2);
    // The checkbox is a child of this spacer, so changing the spacer's height opens or closes the
    // room it sits in and moves the control below.
    m_spacer = new QWidget(view);
    m_spacer->setFixedHeight(int(m_spacing));
    // The stop-at-end choice's own option, in the gap that opens under it.
    auto* gap = new QHBoxLayout(m_spacer);
    gap->setContentsMargins(22, 0, 0, 0);
    m_moveToTheNextTrackButton = new QCheckBox(m_spacer);
    m_moveToTheNextTrackButton->setObjectName(QStringLiteral("moveToTheNextTrackButton"));
    m_moveToTheNextTrackButton->setVisible(false);
    gap->addWidget(m_moveToTheNextTrackButton, 0, Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(m_spacer);
    m_saveLastPlayedPositionButton = new QCheckBox(view);
    m_saveLastPlayedPositionButton->setObjectName(QStringLiteral("saveLastPlayedPositionButton"));
    column->addWidget(m_saveLastPlayedPositionButton);
    column->addStretch(1);
    // idClicked is emitted for clicks, not for setChecked, so readConfig can select a button
    // without writing the choice back.
    QObject::connect(group, &QButtonGroup::idClicked, view, [this](int id) { writeChoice(id); });
    // toggled is emitted for changes made by code as well, which is why readConfig blocks the
    // signals of both checkboxes.
    QObject::connect(m_saveLastPlayedPositionButton, &QCheckBox::toggled, view, [this](bool on) {
        auto store = cvnMediaController();
        if (auto config = store ? store->configData() : nullptr)
            cvnPerformBlockAndWait(config, [&] { config->setSaveLastPlayedPositionAsBool(on); });
    });
    QObject::connect(m_moveToTheNextTrackButton, &QCheckBox::toggled, view, [this](bool on) {
        auto store = cvnMediaController();
        if (auto config = store ? store->configData() : nullptr)
            cvnPerformBlockAndWait(config, [&] { config->setValueForKey(on, kNextTrackAfterStop); });
    });
    return view;
}

// The texts are set before the config is looked up, so the pane is labelled even when there is no
// store to read from.
void MacPlaybackSettingsViewController::viewDidLoad() {
    setTitle(tr("Playback"));
    m_regularPlaybackCell->setText(tr("Regular Playback"));
    m_playlistRepeatCell->setText(tr("Playlist Repeat"));
    m_playlistRepeatCell->setToolTip(tr("Enable to continue playback at the first song when the end of a playlist is reached."));
    m_stopAtEndOfTrackCell->setText(tr("Stop at End of Track"));
    m_stopAtEndOfTrackCell->setToolTip(tr("Enable to stop playback when the end of a track is reached."));
    m_saveLastPlayedPositionButton->setText(tr("Save Last Played Position"));
    m_saveLastPlayedPositionButton->setToolTip(tr("Enable to resume playback at the last position played in a track."));
    m_moveToTheNextTrackButton->setText(tr("Then move to the next track"));
    m_moveToTheNextTrackButton->setToolTip(
        tr("Enable to have the next track ready, at its start, after playback stopped at the end of a track."));
    auto store = cvnMediaController();
    auto config = store ? store->configData() : nullptr;
    if (!config)
        return;
    // Reports are delivered asynchronously on the main queue, where touching widgets is allowed.
    // The observer arrives as a general object and is cast back to this pane in the handler.
    m_pbsKvoManager->addKvoWithObject(
        config, shared_from_this(), QStringList{kStopAtEndOfSong, kRestartPlaylist, kSaveLastPlayedPosition, kNextTrackAfterStop},
        platform::KeyValueObservingOptionInitial | platform::KeyValueObservingOptionNew,
        CVNKeyValueObserverBlockMethodQueueAsync, platform::DispatchQueue::main(),
        [](const platform::ObjectPtr& observer, const QString&, const platform::ObjectPtr&,
           const platform::KeyValueChange&) {
            if (auto pane = std::dynamic_pointer_cast<MacPlaybackSettingsViewController>(observer))
                pane->readConfig();
        });
    readConfig(); // the pane opens in place, without waiting for the first report
}

// Loads the config into the controls. The two end-of-track flags are separate in the config but
// share one group of buttons: stopping wins if both are set, and regular playback is selected if
// neither is.
void MacPlaybackSettingsViewController::readConfig() {
    auto store = cvnMediaController();
    auto config = store ? store->configData() : nullptr;
    if (!config || !m_regularPlaybackCell)
        return;
    bool stop = false, repeat = false, save = true, next = false;
    // The values are copied into locals within one block, so the config is visited once and no
    // widget is touched from inside it.
    cvnPerformBlockAndWait(config, [&] {
        stop = config->stopAtEndOfSongAsBool();
        repeat = config->restartPlaylistWhenReachEndAsBool();
        save = config->saveLastPlayedPositionAsBool();
        next = config->valueForKey(kNextTrackAfterStop).toBool();
    });
    (stop ? m_stopAtEndOfTrackCell : repeat ? m_playlistRepeatCell : m_regularPlaybackCell)->setChecked(true);
    {
        const QSignalBlocker quiet(m_saveLastPlayedPositionButton);
        m_saveLastPlayedPositionButton->setChecked(save);
    }
    {
        const QSignalBlocker quiet(m_moveToTheNextTrackButton);
        m_moveToTheNextTrackButton->setChecked(next);
    }
    setSpacing(stop ? kStopAtEndSpacing : kRegularSpacing);
}

// Turns the button id into two flags: 0 clears both, 1 sets only the playlist restart and 2 sets
// only the stop. Both are written for each choice, so the flag of the previous choice is cleared.
void MacPlaybackSettingsViewController::writeChoice(int choice) {
    auto store = cvnMediaController();
    auto config = store ? store->configData() : nullptr;
    if (!config)
        return;
    cvnPerformBlockAndWait(config, [&] {
        config->setValueForKey(choice == 1, kRestartPlaylist);
        config->setStopAtEndOfSongAsBool(choice == 2);
    });
}

// Sets the height of the gap and shows its checkbox only for kStopAtEndSpacing. The exact
// comparison of doubles works because readConfig passes one of the two constants unchanged.
void MacPlaybackSettingsViewController::setSpacing(double value) {
    if (m_moveToTheNextTrackButton)
        m_moveToTheNextTrackButton->setVisible(value == kStopAtEndSpacing);
    // Comes after the visibility update, so the checkbox is set correctly even when the height
    // already matches.
    if (m_spacing == value)
        return;
    const double from = m_spacing;
    // Holds the target, not the height currently on screen. It is stored before the animation
    // starts, so a second report with the same value returns above instead of starting it again.
    m_spacing = value;
    QPointer<QWidget> spacer = m_spacer;
    // A gap that is not on screen jumps straight to its height, so the pane does not open with a
    // movement.
    if (!spacer || !spacer->isVisible()) {
        if (spacer)
            spacer->setFixedHeight(int(value));
        return;
    }
    // The animation may still be running when the view is destroyed. The captured QPointer then
    // turns null and the step does nothing. Adding 0.5 rounds to the nearest pixel: 17.6 gives 18
    // and 17.4 gives 17.
    appkit::AnimationContext::animate(spacer, "moveToTheNextTrack", from, value, [spacer](double v) {
        if (spacer)
            spacer->setFixedHeight(int(v + 0.5));
    });
}
