/*
 * Runs the sheet that saves a named backup. buildContent makes the widgets and connections, then
 * windowDidLoad fills in texts, the state of the song row and a default name. Changing the row
 * goes through exportTypeMatrixValueChanged, which writes a new default name. Save arrives in
 * doneButtonPressed, which refuses a blank name, has saveButtonPressed write the backup through
 * the service and post the outcome as a notice, and then ends the sheet.
 */
#include "backup/CloudBackupWindowController.h"

#include "backup/BackupNotices.h"
#include "backup/VelloraCloudSyncController.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "utilities/CVNPerformBlock.h"

#include <QButtonGroup>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

QString localized(const QString& key) {
    return platform::localizedString(key, {}, QString());
}
QString localizedTable(const QString& key) {
    return platform::localizedString(key, QStringLiteral("Localizable"), key);
}

// The backup folder as the user knows it: under the home folder it starts with "~".
QString displayedFolder(const QString& folder) {
    // The slash in the test keeps sibling folders apart: with the home folder /home/user,
    // "/home/user/Backups" becomes "~/Backups", while "/home/user2/Backups" stays whole.
    const QString home = QDir::homePath();
    QString shown = QDir::cleanPath(folder);
    if (shown == home || shown.startsWith(home + QLatin1Char('/')))
        shown.replace(0, home.size(), QStringLiteral("~"));
    return QDir::toNativeSeparators(shown);
}

// Hands the widget back with its own type, so it can be created, named and stored in one
// expression.
template <class W> W* named(W* widget, const QString& name, const QString& accessible) {
    widget->setObjectName(name);
    widget->setAccessibleName(accessible);
    return widget;
}

} // namespace

CloudBackupWindowController::CloudBackupWindowController(VelloraCloudSyncController* service,
                                                         std::shared_ptr<void> owner)
    : MacAudioBaseWindowController(QStringLiteral("CloudBackupWindowController")), m_service(service),
      m_owner(std::move(owner)) {}

CloudBackupWindowController::~CloudBackupWindowController() = default;

QString CloudBackupWindowController::title() const {
    return localized(QStringLiteral("Back Up Settings"));
}

// Only structure is made here. The widgets belong to the window and are held through QPointer, so
// the accessors give null after the window has gone.
void CloudBackupWindowController::buildContent(QBoxLayout* layout) {
    QWidget* window = layout->parentWidget();
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    m_saveAsTextField = named(new QLabel(window), QStringLiteral("saveAsTextField"), QStringLiteral("Save As"));
    m_saveNameTextField =
        named(new QLineEdit(window), QStringLiteral("saveNameTextField"), QStringLiteral("Backup name"));
    m_saveNameTextField->setMinimumWidth(300);
    m_whereTextField = named(new QLabel(window), QStringLiteral("whereTextField"), QStringLiteral("Where"));
    m_iCloudTextField = named(new QLabel(window), QStringLiteral("iCloudTextField"), QStringLiteral("Backup folder"));
    m_iCloudTextField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (QLabel* label : {m_saveAsTextField.data(), m_whereTextField.data()})
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(m_saveAsTextField, 0, 0);
    grid->addWidget(m_saveNameTextField, 0, 1);
    grid->addWidget(m_whereTextField, 1, 0);
    grid->addWidget(m_iCloudTextField, 1, 1);

    m_exportTypeMatrix = named(new QWidget(window), QStringLiteral("exportTypeMatrix"), QStringLiteral("Back up"));
    auto* rows = new QVBoxLayout(m_exportTypeMatrix);
    rows->setContentsMargins(0, 4, 0, 0);
    m_exportTypeGroup = new QButtonGroup(m_exportTypeMatrix);
    auto* all =
        named(new QRadioButton(localized(QStringLiteral("All songs, playlists and settings")), m_exportTypeMatrix),
              QStringLiteral("exportTypeAllButton"), QStringLiteral("All songs, playlists and settings"));
    auto* current = named(new QRadioButton(m_exportTypeMatrix), QStringLiteral("exportTypeCurrentSongButton"),
                          QStringLiteral("Current song only"));
    // The ids are the row numbers that exportType returns and saveButtonPressed tests: 0 for
    // everything, 1 for the current song.
    m_exportTypeGroup->addButton(all, 0);
    m_exportTypeGroup->addButton(current, 1);
    all->setChecked(true);
    rows->addWidget(all);
    rows->addWidget(current);
    grid->addWidget(m_exportTypeMatrix, 2, 1);
    layout->addLayout(grid);
    // idClicked comes only from a user's click, not from setChecked, which is why setExportType
    // calls the handler itself. With m_life as context the connection ends with the controller,
    // even if the widgets live longer.
    QObject::connect(m_exportTypeGroup, &QButtonGroup::idClicked, m_life.get(),
                     [this](int) { exportTypeMatrixValueChanged(); });
    // A backup needs a name to be found by in the restore window.
    QObject::connect(m_saveNameTextField, &QLineEdit::textChanged, m_life.get(), [this](const QString& text) {
        if (QPushButton* save = doneButton())
            save->setEnabled(!text.trimmed().isEmpty());
    });
}

void CloudBackupWindowController::windowDidLoad() {
    MacAudioBaseWindowController::windowDidLoad();
    m_saveAsTextField->setText(localized(QStringLiteral("Save As:")));
    m_whereTextField->setText(localized(QStringLiteral("Where:")));
    // The backups go to the backup folder (which the user may point at a folder their sync tool keeps).
    m_iCloudTextField->setText(m_service ? displayedFolder(m_service->backupFolder()) : QString());
    if (QPushButton* save = doneButton()) {
        save->setObjectName(QStringLiteral("saveButton"));
        save->setAccessibleName(QStringLiteral("Save"));
        save->setText(localized(QStringLiteral("Save")));
    }
    if (QPushButton* cancel = cancelButton())
        cancel->setText(localized(QStringLiteral("Cancel")));
    // The song row shows what would be saved and can be chosen only while there is a current item.
    if (auto* current = m_exportTypeGroup->button(1)) {
        current->setText(currentItemCheckboxString());
        current->setEnabled(audioPlaybackController() && audioPlaybackController()->currentItemLocalData());
    }
    updateDefaultSaveNameTextField();
    // Selected after the default name is set, so the first key typed replaces it.
    m_saveNameTextField->selectAll();
    window()->setMinimumWidth(460);
}

int CloudBackupWindowController::exportType() const {
    // checkedId is -1 when no button is checked; that case, like a group not built yet, counts as
    // row 0.
    return m_exportTypeGroup ? std::max(0, m_exportTypeGroup->checkedId()) : 0;
}

void CloudBackupWindowController::setExportType(int row) {
    // Called for its effect: the button group is null until the window's content has been built. A
    // row without a button is then ignored.
    window();
    if (auto* button = m_exportTypeGroup->button(row)) {
        button->setChecked(true);
        exportTypeMatrixValueChanged();
    }
}

void CloudBackupWindowController::exportTypeMatrixValueChanged() {
    updateDefaultSaveNameTextField();
}

// Replaces whatever is in the field, including a name the user typed. With the song row chosen and
// no current song the name becomes empty, which turns the Save button off.
void CloudBackupWindowController::updateDefaultSaveNameTextField() {
    if (!m_saveNameTextField)
        return;
    QString name;
    if (exportType() == 1) {
        const auto apc = audioPlaybackController();
        // The title is read in a block performed for the song, and the call waits for it, so
        // capturing the local name by reference holds.
        if (const auto song = apc ? apc->currentItemLocalData() : nullptr)
            cvnPerformBlockAndWait(song, [&] { name = song->title().toString(); });
    } else if (m_service) {
        // "%@ User Backup #%llu": the platform's name and the next user backup's number. The name is shown and
        // kept as the user's; the platform word stored in the backup itself stays the one peers read.
        name = localized(QStringLiteral("%@ User Backup #%llu"));
        const qsizetype at = name.indexOf(QStringLiteral("%@"));
        if (at >= 0)
            name.replace(at, 2, QStringLiteral("Linux"));
        // The number is one more than the count of user backups: with 4 of them the default is
        // "Linux User Backup #5", given the untranslated format.
        name.replace(QStringLiteral("%llu"), QString::number(quint64(m_service->numUserConfigBackups()) + 1));
    }
    m_saveNameTextField->setText(name);
}

QString CloudBackupWindowController::currentItemCheckboxString() {
    const auto apc = audioPlaybackController();
    const auto song = apc ? apc->currentItemLocalData() : nullptr;
    if (!song)
        return localizedTable(QStringLiteral("No Song Selected"));
    // Empty parts are left out together with their dash: "Title - Artist - Album", or "Title -
    // Album" when there is no artist.
    QString text;
    cvnPerformBlockAndWait(song, [&] {
        text = song->title().toString();
        if (const QString artist = song->itemArtist(); !artist.isEmpty())
            text += QStringLiteral(" - ") + artist;
        if (const QString album = song->itemAlbumTitle(); !album.isEmpty())
            text += QStringLiteral(" - ") + album;
    });
    return text;
}

void CloudBackupWindowController::saveButtonPressed() {
    if (!m_service || !m_saveNameTextField)
        return;
    const QString name = m_saveNameTextField->text();
    platform::Error error;
    VelloraCloudBackupDataPtr made;
    // The current song is looked up again at the moment of saving. If there is none any more, made
    // stays null with no error set, and the notice below gives "there is nothing to back up" as
    // the reason.
    if (exportType() == 1) {
        const auto apc = audioPlaybackController();
        if (const auto song = apc ? apc->currentItemLocalData() : nullptr)
            made = m_service->createCurrentSongConfigBackupWithName(name, song, &error);
    } else {
        made = m_service->createUserConfigBackupWithName(name, &error);
    }
    // The main window's notice says where the backup went, or why there is none.
    if (made) {
        // Name and key are filled in one pass, so a "%2" typed in the name is not taken for a
        // placeholder.
        CVNLog(QStringLiteral("Saved the user backup \"%1\" as %2").arg(name, made->key()));
        BackupNotices::tell(localized(QStringLiteral("Backed up “%1” to “%2”."))
                                .arg(name, QDir::toNativeSeparators(m_service->backupFolder())));
    } else {
        CVNLogWarning(QStringLiteral("No user backup \"%1\" written %2").arg(name, error.toString()));
        BackupNotices::tell(localized(QStringLiteral("The backup “%1” could not be saved: %2"))
                                .arg(name, error.isValid() ? error.localizedDescription()
                                                           : localized(QStringLiteral("there is nothing to back up"))));
    }
}

void CloudBackupWindowController::doneButtonPressed() {
    // Repeats the test behind the button's enabled state, because this method can also be reached
    // without a click on the button.
    if (!m_saveNameTextField || m_saveNameTextField->text().trimmed().isEmpty())
        return; // the sheet stays until the backup has a name
    saveButtonPressed();
    // The sheet ends whether or not the backup was written; the notice posted by saveButtonPressed
    // carries the result.
    MacAudioBaseWindowController::doneButtonPressed();
}
