/*
 * Shows the names, tempo, notes, file, size and playlists of one song out of a list, and writes
 * the user's edits back to it. The list and the selected index are the state behind everything:
 * showSelectedSong copies the song into the widgets, and commitFields copies the changed fields
 * back and asks the store to save. The widgets come from buildContent and must exist before either
 * runs, so the setters refresh only a loaded window. Song and playlist objects are read and
 * written inside cvnPerformBlockAndWait, the widgets outside it. Function members, when set,
 * replace the default reload, reveal and playlist actions.
 */
#include "ui/library/MacGetInfoWindowController.h"

#include "app/AppController.h"
#include "app/MacVelloraModeViewController.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "store/CVNMediaLibraryBridge.h"
#include "ui/library/CVNLibraryRules.h"
#include "ui/library/LibraryEventAction.h"
#include "ui/library/MacTunesOutlineViewController.h"
#include "ui/toolkit/CVNPaneServices.h"
#include "ui/toolkit/PRPAlertView.h"
#include "utilities/CVNPerformBlock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <cmath>

namespace {

// Return (from a one-line field or the window) is Done and Escape is Cancel; both end this window, which is no sheet.
class EndKeysFilter : public QObject {
public:
    EndKeysFilter(QObject* parent, std::function<void()> done, std::function<void()> cancel)
        : QObject(parent), m_done(std::move(done)), m_cancel(std::move(cancel)) {}
    // Sees only the key presses that reach the window itself. The notes editor consumes Return for
    // a new line, so typing there does not close the window.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the numeric keypad carries KeypadModifier, so that one is let through; with
        // Shift, Ctrl or another modifier the key is left alone.
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        if (key->key() == Qt::Key_Escape) {
            m_cancel();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            m_done();
            return true;
        }
        return false;
    }

private:
    std::function<void()> m_done, m_cancel;
};

QLineEdit* namedField(QWidget* parent, const QString& name, const QString& accessible) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setAccessibleName(accessible);
    return field;
}

// Nil and null both become an empty string. In commitFields an unset title therefore equals an
// empty field, and an untouched field is not written over it.
QString text(const QVariant& value) {
    return platform::isNilOrNull(value) ? QString() : value.toString();
}

} // namespace

MacGetInfoWindowController::MacGetInfoWindowController()
    : MacAudioBaseWindowController(QStringLiteral("MacGetInfoWindowController")) {}

MacGetInfoWindowController::~MacGetInfoWindowController() = default;

QString MacGetInfoWindowController::title() const {
    return QObject::tr("Get Info");
}

QString MacGetInfoWindowController::fileSizeText(double megabytes, const QLocale& locale) {
    const double rounded = std::round(megabytes * 10.0) / 10.0;
    const bool whole = std::fmod(rounded, 1.0) == 0.0;
    return QStringLiteral("%1 %2").arg(locale.toString(rounded, 'f', whole ? 0 : 1), QObject::tr("MB"));
}

// Rounds to two decimals and shows only as many as are needed: 120 stays "120", 128.5 has one
// decimal and 99.75 has two, with the locale's decimal sign.
QString MacGetInfoWindowController::bpmText(const QVariant& bpm, const QLocale& locale) {
    const double value = std::round(bpm.toDouble() * 100.0) / 100.0;
    // Written as a negation so that NaN lands here too, along with zero, negative values and an
    // empty variant, which converts to 0. A tempo of 0.004 has already been rounded to 0 and also
    // gives "None".
    if (!(value > 0))
        return QObject::tr("None");
    const bool whole = std::fmod(value, 1.0) == 0.0;
    const bool tenths = std::fmod(value * 10.0, 1.0) == 0.0;
    return locale.toString(value, 'f', whole ? 0 : tenths ? 1 : 2);
}

// Asks the desktop's file manager to show the file, and opens the containing folder if that fails.
// The two function arguments, when given, stand in for the D-Bus call and for the desktop's URL
// opener. Returns false for a URL that is not a local file, otherwise whether one of the two ways
// reported success.
bool MacGetInfoWindowController::revealInFileManager(const QUrl& file,
                                                     const std::function<bool(const QString&)>& showItems,
                                                     const std::function<bool(const QUrl&)>& openUrl) {
    if (!file.isLocalFile())
        return false;
    // ShowItems takes URIs, not paths, so the name is sent percent-encoded: a space travels as
    // %20.
    const QString uri = file.toString(QUrl::FullyEncoded);
    bool shown = false;
    if (showItems) {
        shown = showItems(uri);
    } else {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{uri} << QString();
        // Blocks the caller for at most 3000 ms. An error, a timeout or a session without such a
        // service gives no ReplyMessage, which leads to the folder fallback below.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
        shown = reply.type() == QDBusMessage::ReplyMessage;
    }
    if (shown)
        return true;
    // Built from the decoded local path: for /music/a b.mp3 the folder /music is opened.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath());
    return openUrl ? openUrl(folder) : QDesktopServices::openUrl(folder);
}

// Creates the widgets and connects them, but fills in nothing; showSelectedSong does that once the
// window has loaded.
void MacGetInfoWindowController::buildContent(QBoxLayout* layout) {
    QWidget* parent = layout->parentWidget();
    m_songsPopUp = new QComboBox(parent);
    m_songsPopUp->setObjectName(QStringLiteral("mediaItemsPopUpButton"));
    m_songsPopUp->setAccessibleName(QObject::tr("Song"));
    layout->addWidget(m_songsPopUp);

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    m_title = namedField(parent, QStringLiteral("titleField"), QObject::tr("Title"));
    m_artist = namedField(parent, QStringLiteral("artistField"), QObject::tr("Artist"));
    m_album = namedField(parent, QStringLiteral("albumField"), QObject::tr("Album"));
    form->addRow(QObject::tr("Title"), m_title);
    form->addRow(QObject::tr("Artist"), m_artist);
    form->addRow(QObject::tr("Album"), m_album);

    auto* bpmRow = new QHBoxLayout;
    m_bpm = new QLabel(parent);
    m_bpm->setObjectName(QStringLiteral("bpmField"));
    m_bpm->setAccessibleName(QObject::tr("Tempo"));
    auto* reload = new QPushButton(QObject::tr("Reload From File"), parent);
    reload->setObjectName(QStringLiteral("reloadBPMButton"));
    reload->setAccessibleName(QObject::tr("Reload BPM From File"));
    bpmRow->addWidget(m_bpm, 1);
    bpmRow->addWidget(reload);
    form->addRow(QObject::tr("BPM"), bpmRow);

    m_notes = new QPlainTextEdit(parent);
    m_notes->setObjectName(QStringLiteral("notesField"));
    m_notes->setAccessibleName(QObject::tr("Notes"));
    m_notes->setFixedHeight(64);
    form->addRow(QObject::tr("Notes"), m_notes);

    auto* pathRow = new QHBoxLayout;
    m_path = new QLabel(parent);
    m_path->setObjectName(QStringLiteral("filePathControl"));
    m_path->setAccessibleName(QObject::tr("File"));
    m_path->setWordWrap(true);
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_path->setMinimumWidth(280);
    auto* reveal = new QPushButton(QObject::tr("Show in Files"), parent);
    reveal->setObjectName(QStringLiteral("showInFinderButton"));
    reveal->setAccessibleName(QObject::tr("Show in Files"));
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(reveal);
    form->addRow(QObject::tr("File"), pathRow);

    m_size = new QLabel(parent);
    m_size->setObjectName(QStringLiteral("fileSizeField"));
    m_size->setAccessibleName(QObject::tr("Size"));
    form->addRow(QObject::tr("Size"), m_size);

    m_playlists = new QComboBox(parent);
    m_playlists->setObjectName(QStringLiteral("playListPopUpButton"));
    m_playlists->setAccessibleName(QObject::tr("Show in Playlist"));
    form->addRow(QObject::tr("Playlists"), m_playlists);
    layout->addLayout(form);

    // The parent widget is the context of these connections, so they end when it is destroyed.
    QObject::connect(reload, &QPushButton::clicked, parent, [this] { reloadBPMButtonClicked(); });
    QObject::connect(reveal, &QPushButton::clicked, parent, [this] { showInFinderButtonClicked(); });
    // Kept so that showSelectedSong can disable the button when the song has no file on disk.
    m_reveal = reveal;
    // A double click on the path runs the reveal.
    new LibraryEventAction(
        m_path, QEvent::MouseButtonDblClick, [this] { showInFinderButtonClicked(); }, true);
    // QComboBox emits activated only for a choice by the user, so refilling the list in
    // showSelectedSong does not come back here. The commit must come first: commitFields writes to
    // the song at the old index, and after the switch the old song's texts would be gone from the
    // fields.
    QObject::connect(m_songsPopUp, &QComboBox::activated, parent, [this](int index) {
        commitFields();
        setSelectedItemIndex(index);
    });
    // Unlike a change signal, activated also fires when the same entry is chosen again.
    QObject::connect(m_playlists, &QComboBox::activated, parent, [this](int) { playlistItemSelected(); });
    for (QLineEdit* field : {m_title.data(), m_artist.data(), m_album.data()})
        QObject::connect(field, &QLineEdit::returnPressed, parent, [this] { commitFields(); });
}

// Connects the ways to end the window, then does the first fill. A list or index set before this
// point was only stored, so this call is what makes it visible.
void MacGetInfoWindowController::windowDidLoad() {
    MacAudioBaseWindowController::windowDidLoad();
    appkit::Window* w = window();
    w->setMinimumWidth(460);
    // The buttons take no focus, so that pressing one leaves an edit in progress as it is until Done commits it.
    doneButton()->setFocusPolicy(Qt::NoFocus);
    cancelButton()->setFocusPolicy(Qt::NoFocus);
    QObject::connect(doneButton(), &QPushButton::clicked, w, [this] { doneButtonPressedAndClose(); });
    QObject::connect(cancelButton(), &QPushButton::clicked, w, [this] { cancelButtonPressedAndClose(); });
    w->installEventFilter(new EndKeysFilter(
        w, [this] { doneButtonPressedAndClose(); }, [this] { cancelButtonPressedAndClose(); }));
    showSelectedSong();
}

// Leaves the selected index as it is. If the new list is too short for it, selectedSong gives null
// and the fields are shown empty and disabled.
void MacGetInfoWindowController::setMediaItems(const QList<SongPtr>& items) {
    m_mediaItems = items;
    if (isWindowLoaded())
        showSelectedSong();
}

void MacGetInfoWindowController::setSelectedItemIndex(int index) {
    m_selectedItemIndex = index;
    if (isWindowLoaded())
        showSelectedSong();
}

// Returns null for an index outside the list, which includes any index into an empty one; callers
// test for null instead of checking the range themselves.
MacGetInfoWindowController::SongPtr MacGetInfoWindowController::selectedSong() const {
    if (m_selectedItemIndex < 0 || m_selectedItemIndex >= m_mediaItems.size())
        return nullptr;
    return m_mediaItems[m_selectedItemIndex];
}

// Refills the whole window from the selected song, replacing whatever text the fields hold. The
// song's values are first gathered into locals inside one block and then put into the widgets. The
// block captures those locals by reference, which works only because the call waits for it to
// finish.
void MacGetInfoWindowController::showSelectedSong() {
    // While this is set commitFields returns at once, so half-filled fields cannot be written to a
    // song.
    m_filling = true;
    m_songsPopUp->clear();
    for (const SongPtr& song : m_mediaItems) {
        QString name;
        cvnPerformBlockAndWait(song, [&] { name = song->itemTitle(); });
        m_songsPopUp->addItem(name.isEmpty() ? QObject::tr("Untitled") : name);
    }
    // With a single song there is nothing to choose, so the picker is hidden.
    m_songsPopUp->setVisible(m_mediaItems.size() > 1);
    const SongPtr song = selectedSong();
    if (song)
        m_songsPopUp->setCurrentIndex(int(m_selectedItemIndex));
    QString title, artist, album, notes, path, size, bpm;
    bool revealable = false;
    bool namesEditable = false;
    // Runs parallel to the rows of the playlist box: playlistItemSelected uses the row number as
    // an index into this list, so both must be filled in the same order.
    m_playlistObjects.clear();
    if (song)
        cvnPerformBlockAndWait(song, [&] {
            // The same test guards the writes in commitFields, so the name fields are enabled
            // exactly for the songs whose names would be saved.
            namesEditable = CVNLibraryRules::isMildTypeEditable(song->mildTypeAsEnum());
            title = text(song->title());
            artist = text(song->artist());
            album = text(song->albumTitle());
            notes = text(song->valueForKey(QStringLiteral("notes")));
            // The file where it is: a song kept in the application's own folder is revealed there too.
            const QUrl url = song->cachedAudioDataURLAsURL();
            path = url.isLocalFile() ? url.toLocalFile() : url.toString();
            // A remote URL or a file that has gone still shows its path, but the reveal button is
            // disabled.
            revealable = url.isLocalFile() && QFileInfo::exists(path);
            size = fileSizeText(song->fileSizeInMegabytes());
            bpm = bpmText(song->valueForKey(QStringLiteral("bpm")));
            for (const PlaylistPtr& p : song->velloraPlaylistsForItem())
                m_playlistObjects.append(p);
        });
    m_title->setText(title);
    m_artist->setText(artist);
    m_album->setText(album);
    m_notes->setPlainText(notes);
    m_path->setText(path);
    m_size->setText(size);
    m_bpm->setText(bpm);
    m_playlists->clear();
    for (const PlaylistPtr& p : m_playlistObjects) {
        QString name;
        cvnPerformBlockAndWait(p, [&] { name = p->name(); });
        m_playlists->addItem(name);
    }
    // Adding the first entry to an empty box selects it. Clearing the selection lets the
    // placeholder show, so the box reads as a command and not as a current value.
    m_playlists->setCurrentIndex(-1);
    m_playlists->setPlaceholderText(QObject::tr("Show in Playlist…"));
    for (QWidget* w : std::initializer_list<QWidget*>{m_title, m_artist, m_album})
        w->setEnabled(song != nullptr && namesEditable);
    m_notes->setEnabled(song != nullptr);
    if (m_reveal)
        m_reveal->setEnabled(revealable);
    m_filling = false;
    if (song)
        CVNTrace(QStringLiteral("Get Info shows \"%1\"").arg(title));
}

// Compares each field with the song and sets only what differs, so a commit without edits neither
// touches the song nor triggers a save. Changing the album alone gives one setAlbumTitle and one
// save.
void MacGetInfoWindowController::commitFields() {
    const SongPtr song = selectedSong();
    if (!song || m_filling)
        return;
    // Read before the block, so that the code inside it deals with the song and not with widgets.
    const QString title = m_title->text(), artist = m_artist->text(), album = m_album->text();
    const QString notes = m_notes->toPlainText();
    bool changed = false;
    cvnPerformBlockAndWait(song, [&] {
        // A music-library song's names are its library's: only the notes are the user's own there.
        if (CVNLibraryRules::isMildTypeEditable(song->mildTypeAsEnum())) {
            if (text(song->title()) != title) {
                song->setTitle(title);
                changed = true;
            }
            if (text(song->artist()) != artist) {
                song->setArtist(artist);
                changed = true;
            }
            if (text(song->albumTitle()) != album) {
                song->setAlbumTitle(album);
                changed = true;
            }
        }
        if (text(song->valueForKey(QStringLiteral("notes"))) != notes) {
            song->setValueForKey(notes, QStringLiteral("notes"));
            changed = true;
        }
    });
    // One request covers all the changed fields. It is made after the block has ended, and skipped
    // if there is no playback controller or store.
    if (changed)
        if (auto apc = audioPlaybackController())
            if (auto store = apc->cvnMediaController())
                store->saveContextAsync();
}

// The commit comes before the close because it reads its values from the window's fields.
void MacGetInfoWindowController::doneButtonPressedAndClose() {
    commitFields();
    close();
}

// Drops only what is still in the fields: edits already committed by Return in a field or by
// switching to another song stay.
void MacGetInfoWindowController::cancelButtonPressedAndClose() {
    close();
}

// Has the tempo read from the song's file again, through loadBPMFromFile if it is set and
// otherwise through the store's music library. On success the window is refilled to show the new
// value.
void MacGetInfoWindowController::reloadBPMButtonClicked() {
    const SongPtr song = selectedSong();
    if (!song)
        return;
    bool found = false;
    if (loadBPMFromFile) {
        found = loadBPMFromFile(song);
    } else if (auto apc = audioPlaybackController()) {
        auto store = apc->cvnMediaController();
        // The cast gives null when the music library is some other kind of object; like a missing
        // store, that counts as not found and ends in the alert.
        auto bridge = store ? std::dynamic_pointer_cast<CVNMediaLibraryBridge>(store->options().musicLibrary) : nullptr;
        found = bridge && bridge->loadBPMFromFileForMild(song);
    }
    if (!found) {
        PRPAlertView::showWithTitle(QObject::tr("Reload BPM From File"),
                                    QObject::tr("The original file does not contain BPM information."),
                                    QObject::tr("OK"));
        return;
    }
    showSelectedSong();
}

// Asks the song for its URL again and does not rely on the path label, since the file may have
// been moved or deleted after the window was filled.
void MacGetInfoWindowController::showInFinderButtonClicked() {
    const SongPtr song = selectedSong();
    if (!song)
        return;
    QUrl url;
    bool allowed = false;
    cvnPerformBlockAndWait(song, [&] {
        url = song->cachedAudioDataURLAsURL();
        allowed = url.isLocalFile() && QFileInfo::exists(url.toLocalFile());
    });
    // The path's double click reaches here too: it follows the button's rule.
    if (url.isEmpty() || !url.isLocalFile() || !allowed)
        return;
    CVNLog(QStringLiteral("Get Info reveals %1").arg(url.toString()));
    if (reveal)
        reveal(url);
    else
        revealInFileManager(url);
}

// Takes the user to the song inside the chosen playlist, through showSongInPlaylist if it is set
// and otherwise through the application's outline pane.
void MacGetInfoWindowController::playlistItemSelected() {
    const int index = m_playlists->currentIndex();
    const SongPtr song = selectedSong();
    if (index < 0 || index >= m_playlistObjects.size() || !song)
        return;
    const PlaylistPtr playlist = m_playlistObjects[index];
    if (showSongInPlaylist) {
        showSongInPlaylist(song, playlist);
        return;
    }
    auto app = std::dynamic_pointer_cast<AppController>(CVNPaneServices::shared().appController());
    auto mode = app ? app->velloraModeViewController() : nullptr;
    // Each step passes null on, so without an application, a mode controller or an outline of this
    // type nothing happens. A non-null outline also proves that app is non-null, as it was reached
    // through it.
    if (auto tunes = std::dynamic_pointer_cast<MacTunesOutlineViewController>(
            mode ? mode->macTunesOutlineViewController() : nullptr)) {
        // The list is brought into view before the song is selected in it.
        app->setShowTunesList(true);
        tunes->selectMediaItemLocalData(song, playlist);
    }
}

// The lambda ignores its arguments and makes a new controller on each call, so the caller has to
// supply the songs through setMediaItems.
void registerGetInfoWindow() {
    AppWindowControllerFactory::registerWindowController(
        QStringLiteral("MacGetInfoWindowController"),
        [](const QVariantMap&) { return std::make_shared<MacGetInfoWindowController>(); });
}
