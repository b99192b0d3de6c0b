/*
 * Runs one audio export from the save panel's choices to the finished file. The controls built in
 * makeView write the choices into the export model, and refreshControls copies the model's state
 * back, so the model and not the widgets holds them. exportToURL takes a reference to its own
 * object, shows a progress sheet and starts the model's player; from then on observed changes of
 * the model drive exportStatusChanged and refreshProgress. A final status or the application's
 * termination leads through cleanupExport to endProgressSheet, which lets go of that reference.
 * Cancel only asks the player to stop, so the sheet stays until the status change arrives.
 */
#include "export/MacExportSavePanelAccessoryViewController.h"

#include "utilities/CVNApplicationExitState.h"

#include "audio/CVNTimeStretchAudioPlayer.h"
#include "export/AudioExportTexts.h"
#include "export/ExportLeftovers.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/ModalEnding.h"
#include "platform/appkit/Sheet.h"
#include "platform/appkit/Window.h"
#include "platform/audio/FFmpegLoader.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "ui/toolkit/PRPAlertView.h"
#include "utilities/CVNApplicationExitState.h"
#include "utilities/CVNKVOManager.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The progress sheet: closing it or pressing Escape asks for a cancel; only the export ends it.
class ExportProgressPanel : public QDialog {
public:
    using QDialog::QDialog;
    // While this is empty, closing the sheet does nothing at all; buildProgressPanel points it at
    // cancelButtonPressed.
    std::function<void()> onCancel;
    // QDialog sends Escape and the close button here. The base method is left out on purpose, as
    // it would hide the sheet while the export still runs.
    void reject() override {
        if (onCancel)
            onCancel();
    }
};

// Says when the save panel (or the progress sheet) takes the keyboard, so that a person (or a script) knows it is
// there; when the save panel first shows, the accessory placed in its grid spans the panel's width.
class PanelWatcher : public QObject {
public:
    // The watched panel is also the parent, so the watcher goes with it and the caller keeps no
    // pointer. A null accessory turns the spanning off.
    PanelWatcher(QWidget* panel, QWidget* accessory, QString name = QStringLiteral("export panel"))
        : QObject(panel), m_accessory(accessory), m_name(std::move(name)) {}
    // Only listens: the base class's result is handed back, so the panel still gets its events.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate)
            CVNTrace(QStringLiteral("The %1 became key").arg(m_name));
        else if (event->type() == QEvent::WindowDeactivate)
            CVNTrace(QStringLiteral("The %1 resigned key").arg(m_name)); // its question whether to replace a file, say
        // Runs at each show, but a second one finds the accessory already as wide as the grid and
        // changes nothing.
        if (event->type() == QEvent::Show && m_accessory)
            spanAccessory(static_cast<QWidget*>(watched));
        return QObject::eventFilter(watched, event);
    }

private:
    void spanAccessory(QWidget* panel) {
        auto* grid = qobject_cast<QGridLayout*>(panel->layout());
        // The index is -1 for a panel without a grid layout as well as for an accessory that does
        // not sit directly in the grid; both leave the panel as it is.
        const int index = grid ? grid->indexOf(m_accessory.data()) : -1;
        if (index < 0)
            return;
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(index, &row, &column, &rows, &columns);
        // In a grid of 3 columns, an accessory in column 1 with a span of 1 goes on to be moved to
        // column 0 with a span of 3; one that spans 3 already stops here.
        if (columns >= grid->columnCount())
            return;
        // Taken out first, so that the layout does not hold the widget twice. This does not delete
        // it, and the row stays the same.
        grid->removeWidget(m_accessory);
        grid->addWidget(m_accessory, row, 0, 1, grid->columnCount());
    }
    // Becomes null when the accessory view is deleted before the panel, and a later show then
    // skips the spanning.
    QPointer<QWidget> m_accessory;
    QString m_name;
};

// Ties a type name as the model gives it to the filter and default suffix of the file dialog.
struct FileType {
    const char* type;
    const char* filter;
    const char* suffix;
};
// The first column must match the model's type names letter for letter. A type without a row here
// leaves the panel's filter, suffix and typed name unchanged.
constexpr FileType kFileTypes[] = {
    {"com.apple.m4a-audio", "M4A/AAC audio (*.m4a)", "m4a"},
    {"public.aiff-audio", "AIFF audio (*.aiff *.aif)", "aiff"},
    {"wav", "WAV audio (*.wav)", "wav"},
};

// Returns the widget with its own type, so that creating, naming and storing it fit in one
// expression.
template <class W> W* named(W* widget, const char* name, const QString& accessible) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setAccessibleName(accessible);
    return widget;
}

} // namespace

const platform::ClassInfo& MacExportSavePanelAccessoryViewController::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("MacExportSavePanelAccessoryViewController"),
                                          &MacAudioBaseViewController::staticClassInfo());
    return info;
}

MacExportSavePanelAccessoryViewController::MacExportSavePanelAccessoryViewController() {
    setTitle(QStringLiteral("MacExportSavePanelAccessoryViewController"));
}

MacExportSavePanelAccessoryViewController::~MacExportSavePanelAccessoryViewController() {
    // Ends the observations registered in exportController. The member is tested directly because
    // kvoManager() would create a manager merely to empty it.
    if (m_kvoManager)
        m_kvoManager->removeAllKvos();
    // The panel's callbacks hold a plain pointer to this object, so the panel must not outlive it.
    // After a normal end endProgressSheet has already cleared the pointer.
    if (m_progressPanel)
        delete m_progressPanel.data();
}

// Null when there is no controller or when it is of another type; exportToURL refuses to start in
// that case.
std::shared_ptr<AudioPlaybackController> MacExportSavePanelAccessoryViewController::playbackController() {
    return std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
}

std::shared_ptr<CVNKVOManager> MacExportSavePanelAccessoryViewController::kvoManager() {
    if (!m_kvoManager)
        m_kvoManager = CVNKVOManager::kvoManager();
    return m_kvoManager;
}

// Creates the model on first use and returns the same one afterwards. It calls shared_from_this,
// so the object must already be owned by a shared_ptr: the constructor must not call it.
AudioExportController::Ptr MacExportSavePanelAccessoryViewController::exportController() {
    if (m_exportController)
        return m_exportController;
    // Stored before the observers are added, so that a callback that asks for the model gets this
    // one and does not create another.
    m_exportController = AudioExportController::make(playbackController());
    const platform::ObjectPtr self = shared_from_this();
    kvoManager()->addKvoWithObject(
        m_exportController, self, QStringLiteral("exportStatus"), 0, 1, nullptr,
        [](const platform::ObjectPtr& observer, const QString&, const platform::ObjectPtr&,
           const platform::KeyValueChange&) {
            // The observer arrives as a general object; the callback captures nothing and gets its
            // target back through this cast.
            if (auto me = std::dynamic_pointer_cast<MacExportSavePanelAccessoryViewController>(observer))
                me->exportStatusChanged();
        });
    // Both keys lead to one refresh, because the bar and its text are updated together.
    kvoManager()->addKvoWithObject(
        m_exportController, self, QStringList{QStringLiteral("percentDone"), QStringLiteral("percentDoneText")}, 0, 1,
        nullptr,
        [](const platform::ObjectPtr& observer, const QString&, const platform::ObjectPtr&,
           const platform::KeyValueChange&) {
            if (auto me = std::dynamic_pointer_cast<MacExportSavePanelAccessoryViewController>(observer))
                me->refreshProgress();
        });
    return m_exportController;
}

// ----- the save panel

void MacExportSavePanelAccessoryViewController::setSavePanel(QFileDialog* panel) {
    m_savePanel = panel;
    // A null panel only clears the stored pointer; later format changes then skip the dialog.
    if (!panel)
        return;
    panel->setObjectName(QStringLiteral("savePanel"));
    panel->setWindowTitle(cvnExportLocalized(QStringLiteral("Export Song")));
    panel->setAccessibleName(panel->windowTitle());
    panel->installEventFilter(new PanelWatcher(panel, view()));
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    // The platform may name a music folder that does not exist, and the home folder stands in for
    // it.
    panel->setDirectory(QDir(music).exists() ? music : QDir::homePath());
    const auto model = exportController();
    const QString name = model->fileNameToExport();
    // The model's name comes without its extension: "Song" with the extension "wav" is offered as
    // "Song.wav". An empty name leaves the field alone.
    if (!name.isEmpty())
        panel->selectFile(name + QLatin1Char('.') +
                          AudioExportController::fileExtensionForExportFileFormat(model->exportFileFormat()));
    // Comes after selectFile, since it also rewrites the name that is already in the field.
    applyAllowedFileTypes();
}

// The format is the index of the entry in the format pop-up. The model must get it before it is
// asked for its types, or the panel would be given those of the former format.
void MacExportSavePanelAccessoryViewController::setVelloraExportFileFormat(uint64_t format) {
    m_velloraExportFileFormat = format;
    const auto model = exportController();
    model->setExportFileFormat(format);
    m_allowedFileTypes = model->exportFileFormatTypes();
    applyAllowedFileTypes();
}

// Needs both a panel and a type list, which can arrive in either order. setSavePanel and
// setVelloraExportFileFormat both call it, and the call that finds one of them missing returns
// without effect.
void MacExportSavePanelAccessoryViewController::applyAllowedFileTypes() {
    QFileDialog* panel = m_savePanel.data();
    if (!panel || m_allowedFileTypes.isEmpty())
        return;
    for (const FileType& t : kFileTypes) {
        // Only the first type in the model's list decides the row.
        if (m_allowedFileTypes.constFirst() != QLatin1String(t.type))
            continue;
        const QString suffix = QString::fromLatin1(t.suffix);
        panel->setNameFilter(cvnExportLocalized(QString::fromLatin1(t.filter)));
        // Qt appends this suffix when the user types a name that has none.
        panel->setDefaultSuffix(suffix);
        // The name typed so far takes the new format's extension.
        if (auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            field && !field->text().isEmpty())
            field->setText(AudioExportController::removeAudioFileExtensionFromFilename(field->text(), suffix));
        return;
    }
}

// Keeps the whole URL for the log and only the last part for the messages: a path ending in
// "Music/Song.wav" gives the export name "Song.wav".
void MacExportSavePanelAccessoryViewController::setSelectedFileURL(const QUrl& url) {
    m_selectedFileURL = url;
    exportController()->setFileNameToExport(url.toLocalFile());
    m_exportName = QFileInfo(url.toLocalFile()).fileName();
}

// ----- the accessory view

QWidget* MacExportSavePanelAccessoryViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("exportAccessoryView"));
    view->setAccessibleName(cvnExportLocalized(QStringLiteral("Export Settings")));
    auto* form = new QFormLayout(view);
    form->setContentsMargins(8, 8, 8, 8);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);

    auto* formats = new QHBoxLayout;
    m_formatPopUp = named(new QComboBox, "velloraExportFileFormat", cvnExportLocalized(QStringLiteral("File Format")));
    // The position of an entry is its format number: the handler below passes the index to the
    // model, and refreshControls selects by that number. The bit rates work the same way.
    m_formatPopUp->addItems(AudioExportController::exportFileFormatStrings());
    m_bitRatePopUp = named(new QComboBox, "exportBitRate", cvnExportLocalized(QStringLiteral("Bit Rate")));
    m_bitRatePopUp->addItems(AudioExportController::exportFileBitrateKbpsStrings());
    formats->addWidget(m_formatPopUp);
    formats->addSpacing(12);
    formats->addWidget(new QLabel(cvnExportLocalized(QStringLiteral("Bit Rate:"))));
    formats->addWidget(m_bitRatePopUp);
    formats->addStretch(1);
    form->addRow(cvnExportLocalized(QStringLiteral("Format:")), formats);

    auto* range = new QHBoxLayout;
    m_wholeTrackButton = named(new QRadioButton, "exportWholeTrack", cvnExportLocalized(QStringLiteral("Whole Track")));
    m_loopButton = named(new QRadioButton, "exportLoop", cvnExportLocalized(QStringLiteral("Loop")));
    auto* group = new QButtonGroup(view);
    group->addButton(m_wholeTrackButton);
    group->addButton(m_loopButton);
    range->addWidget(m_wholeTrackButton);
    range->addWidget(m_loopButton);
    range->addStretch(1);
    form->addRow(cvnExportLocalized(QStringLiteral("Range:")), range);

    m_originalFileButton = named(new QCheckBox(cvnExportLocalized(QStringLiteral("Original song file, unprocessed"))),
                                 "exportOriginalFile", cvnExportLocalized(QStringLiteral("Export Original File")));
    form->addRow(QString(), m_originalFileButton);

    m_settingsLabel = named(new QLabel, "exportSettingsString", cvnExportLocalized(QStringLiteral("Export Settings")));
    m_settingsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(cvnExportLocalized(QStringLiteral("Applies:")), m_settingsLabel);
    m_helpLabel = named(new QLabel, "exportHelpString", cvnExportLocalized(QStringLiteral("Export Help")));
    m_helpLabel->setWordWrap(true);
    m_helpLabel->setForegroundRole(QPalette::PlaceholderText);
    form->addRow(m_helpLabel);

    // QComboBox emits activated only for a choice by the user and not for setCurrentIndex, so the
    // two pop-ups need no m_refreshing test. The view is the context object, which ends the
    // connection when the view goes.
    QObject::connect(m_formatPopUp, &QComboBox::activated, view, [this](int index) {
        // A negative index would turn into a huge number in the unsigned conversion.
        if (index >= 0)
            setVelloraExportFileFormat(uint64_t(index));
        // The format also decides whether the bit rate can be chosen, so the other controls are
        // brought up to date as well.
        refreshControls();
    });
    QObject::connect(m_bitRatePopUp, &QComboBox::activated, view, [this](int index) {
        if (index >= 0)
            exportController()->setExportBitRate(uint64_t(index));
        refreshControls();
    });
    // One handler serves both radio buttons: they exclude each other, so choosing the whole track
    // switches this one off and arrives here with false.
    QObject::connect(m_loopButton, &QRadioButton::toggled, view, [this](bool on) {
        if (m_refreshing)
            return;
        exportController()->setExportLoop(on);
        refreshControls();
    });
    QObject::connect(m_originalFileButton, &QCheckBox::toggled, view, [this](bool on) {
        // Unlike activated, toggled also fires when refreshControls sets the box, and that must
        // not count as a choice.
        if (m_refreshing)
            return;
        const auto model = exportController();
        model->setExportOriginalFile(on);
        // The default name follows the choice.
        if (m_savePanel && !model->fileNameToExport().isEmpty())
            m_savePanel->selectFile(model->fileNameToExport() + QLatin1Char('.') +
                                    AudioExportController::fileExtensionForExportFileFormat(model->exportFileFormat()));
        // Turns the range buttons off while the original file is chosen, and on again afterwards.
        refreshControls();
    });
    return view;
}

void MacExportSavePanelAccessoryViewController::loadView() {
    MacAudioBaseViewController::loadView();
    // Sends the model's own format through the setter, so that m_allowedFileTypes is filled and
    // the panel's filter fits before the user has chosen anything.
    setVelloraExportFileFormat(exportController()->exportFileFormat());
    exportController()->setExportAudioViaType(4);
    refreshControls();
}

// Copies the model into the controls and writes nothing back. Each control is tested first, as the
// pointers are null before makeView has run and after the view is deleted.
void MacExportSavePanelAccessoryViewController::refreshControls() {
    const auto model = exportController();
    // Must be set before the first setChecked, whose toggled signal would otherwise reach the
    // handlers in makeView and come back here.
    m_refreshing = true;
    if (m_formatPopUp)
        m_formatPopUp->setCurrentIndex(int(model->exportFileFormat()));
    if (m_bitRatePopUp) {
        m_bitRatePopUp->setCurrentIndex(int(model->exportBitRate()));
        m_bitRatePopUp->setEnabled(model->exportFileFormatSupportsBitRate());
    }
    if (m_wholeTrackButton) {
        const QString whole = model->exportWholeTrackString();
        m_wholeTrackButton->setText(whole.isEmpty() ? cvnExportLocalized(QStringLiteral("Whole Track")) : whole);
        // For a loop export this asks the checked button of an exclusive group to switch off,
        // which Qt ignores. The setChecked(true) on the loop button further down then clears it.
        m_wholeTrackButton->setChecked(!model->exportLoop());
        m_wholeTrackButton->setEnabled(!model->exportOriginalFile());
    }
    if (m_loopButton) {
        m_loopButton->setText(model->exportLoopString());
        m_loopButton->setChecked(model->exportLoop());
        m_loopButton->setEnabled(!model->exportOriginalFile());
    }
    if (m_originalFileButton)
        m_originalFileButton->setChecked(model->exportOriginalFile());
    if (m_settingsLabel)
        m_settingsLabel->setText(model->exportSettingsString());
    if (m_helpLabel)
        m_helpLabel->setText(model->exportHelpString());
    m_refreshing = false;
}

// ----- the export

void MacExportSavePanelAccessoryViewController::buildProgressPanel() {
    // Reads m_exportName and the model's settings once, while building, so setSelectedFileURL has
    // to run first; a title set before it would carry the wrong name.
    auto* panel = new ExportProgressPanel;
    panel->onCancel = [this] { cancelButtonPressed(); };
    panel->setObjectName(QStringLiteral("progressPanel"));
    panel->setWindowTitle(cvnExportLocalized(QStringLiteral("Exporting")));
    panel->setAccessibleName(cvnExportLocalized(QStringLiteral("Export Progress")));
    panel->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 16, 20, 16);
    m_progressTitle = named(new QLabel, "exportName", cvnExportLocalized(QStringLiteral("Exported File")));
    QFont bold = m_progressTitle->font();
    bold.setBold(true);
    m_progressTitle->setFont(bold);
    m_progressTitle->setText(cvnFillFormat(cvnExportLocalized(QStringLiteral("Exporting “%@”")), {m_exportName}));
    layout->addWidget(m_progressTitle);
    auto* settings = named(new QLabel(cvnFillFormat(cvnExportLocalized(QStringLiteral("Applies: %@")),
                                                    {exportController()->exportSettingsString()})),
                           "progressSettings", cvnExportLocalized(QStringLiteral("Export Settings")));
    settings->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(settings);
    auto* row = new QHBoxLayout;
    m_progressBar = named(new QProgressBar, "percentDone", cvnExportLocalized(QStringLiteral("Export Progress")));
    // Matches the limits to which refreshProgress clamps the value.
    m_progressBar->setRange(0, 100);
    m_progressBar->setTextVisible(false);
    m_progressText = named(new QLabel, "percentDoneText", cvnExportLocalized(QStringLiteral("Percent Done")));
    // Reserves room for a longer word, so that the bar beside it keeps its width as the text
    // changes from a percentage to that word.
    m_progressText->setMinimumWidth(m_progressText->fontMetrics().horizontalAdvance(QStringLiteral("Cancelled")));
    m_progressText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_progressBar, 1);
    row->addWidget(m_progressText);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancelButton = named(new QPushButton(cvnExportLocalized(QStringLiteral("Cancel"))), "cancelButton",
                           cvnExportLocalized(QStringLiteral("Cancel Export")));
    // Otherwise QDialog could let the Return key press this button and cancel the export.
    m_cancelButton->setAutoDefault(false);
    QObject::connect(m_cancelButton, &QPushButton::clicked, panel, [this] { cancelButtonPressed(); });
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);
    panel->setMinimumWidth(420);
    // Without an accessory the watcher only traces when the sheet gains or loses the keyboard.
    panel->installEventFilter(new PanelWatcher(panel, nullptr, QStringLiteral("export progress sheet")));
    m_progressPanel = panel;
    // Shows the model's present state at once instead of blank fields until the first observed
    // change.
    refreshProgress();
}

void MacExportSavePanelAccessoryViewController::refreshProgress() {
    // Reads the member and not exportController(), which would create a model just to show its
    // progress.
    if (!m_exportController)
        return;
    if (m_progressBar)
        m_progressBar->setValue(std::clamp(int(m_exportController->percentDone()), 0, 100));
    if (m_progressText)
        m_progressText->setText(m_exportController->percentDoneText());
}

void MacExportSavePanelAccessoryViewController::exportToURL(const QUrl& url) {
    // One export at a time: while the sheet's reference is held, a further call is dropped.
    if (exporting())
        return;
    // Without a song the player would never leave its first status, and the sheet would wait for ever.
    const auto apc = playbackController();
    if (!apc || !apc->currentItemLocalData() || apc->mediaItemDuration() <= 0) {
        CVNLog(QStringLiteral("Export refused: no song"));
        // Returns before anything is set, so no reference, sheet or observer has to be undone.
        return;
    }
    // Must precede both initializeExport and buildProgressPanel, since the model takes the
    // destination from it and the sheet its title.
    setSelectedFileURL(url);
    const auto model = exportController();
    model->initializeExport();
    // The player's URL names the file being rendered, so its parent folder is the one to mark. It
    // is read only after initializeExport.
    if (const auto player = model->audioPlayer(); player && !player->exportFileURL().isEmpty())
        ExportLeftovers::markFolderInUse(QFileInfo(player->exportFileURL().toLocalFile()).path());
    // The sheet holds this accessory until it ends, whoever dropped it meanwhile.
    m_retainedSelf = std::static_pointer_cast<MacExportSavePanelAccessoryViewController>(shared_from_this());
    buildProgressPanel();
    // A sheet on the main window; Escape or closing it asks for a cancel, as its button does.
    appkit::Window* window = PRPAlertView::defaultFromWindow();
    // The callbacks below live in the sheet, the notification centre and the quit question.
    // Holding the object weakly, they cannot keep it alive after the sheet has ended.
    std::weak_ptr<MacExportSavePanelAccessoryViewController> weak = m_retainedSelf;
    auto cancel = [weak] {
        if (auto me = weak.lock())
            me->cancelButtonPressed();
    };
    // If no sheet can be attached to the window, the panel opens as a dialog of its own;
    // endProgressSheet tells the two cases apart again.
    if (!appkit::Sheets::beginSheet(window, m_progressPanel, {}, cancel))
        m_progressPanel->open();
    m_quitToken = platform::NotificationCenter::defaultCenter().addObserver(
        CVNApplicationExitState::kApplicationWillTerminateNotification, nullptr, [weak](const platform::Notification&) {
            if (auto me = weak.lock())
                me->cancelForQuit();
        });
    // The user's own quit asks first; the session's signal does not wait (the notification above cancels).
    appkit::ModalEnding::addQuitQuestion(m_progressPanel, [weak](appkit::ModalEnding::QuitAnswer answer) {
        const auto me = weak.lock();
        // With no export left to lose, the quit is allowed without a question.
        if (!me || !me->exporting())
            return answer(true);
        me->askWhetherToQuit(std::move(answer));
    });
    CVNLog(QStringLiteral("Exporting \"%1\" (%2)").arg(m_exportName, model->exportSettingsString()));
    // Started last: exportStatusChanged ignores changes until m_retainedSelf is set, and an early
    // final status must find the sheet and its observers in place to take them down.
    if (const auto player = model->audioPlayer())
        player->exportStart();
}

void MacExportSavePanelAccessoryViewController::exportStatusChanged() {
    // Drops status changes outside the life of the sheet, such as those during initializeExport.
    if (!exporting())
        return;
    const auto model = exportController();
    const int32_t status = model->exportStatus();
    switch (status) {
    case 1:
        if (const auto player = model->audioPlayer())
            player->exportStart();
        break;
    case 5:
    case 7:
        // Statuses 5 and 7 share the cleanup and the end of the sheet; only 5 also shows an alert.
        model->cleanupExport();
        if (status == 5) {
            CVNLogWarning(QStringLiteral("Export failed: \"%1\"").arg(m_selectedFileURL.toLocalFile()));
            // The player removed what it had written; a file already at the destination was never touched. Without
            // the audio libraries trying again cannot help: the message says why.
            const QString noLibrary = platform::ffmpeg::loadError();
            PRPAlertView::showWithTitle(
                cvnExportLocalized(QStringLiteral("Export Failed")),
                noLibrary.isEmpty()
                    ? cvnFillFormat(cvnExportLocalized(QStringLiteral("“%@” could not be exported. Please try again.")),
                                    {m_exportName})
                    : cvnFillFormat(cvnExportLocalized(QStringLiteral("“%@” could not be exported: %@.")),
                                    {m_exportName, noLibrary}),
                cvnExportLocalized(QStringLiteral("OK")));
        } else {
            CVNLog(QStringLiteral("Export cancelled: \"%1\"").arg(m_selectedFileURL.toLocalFile()));
        }
        endProgressSheet();
        break;
    case 6:
    case 8: {
        // The URL and the saved flag are read before cleanupExport, so that the log does not
        // depend on what the cleanup leaves in the model.
        const QUrl url = model->urlForMetaDataReadyExportFile();
        if (model->exportFileSaved())
            CVNLog(QStringLiteral("Exported \"%1\"").arg(url.toLocalFile()));
        model->cleanupExport();
        endProgressSheet();
        break;
    }
    default:
        break;
    }
}

// Passes the request to the player and leaves the sheet up; exportStatusChanged ends it once a
// final status arrives.
void MacExportSavePanelAccessoryViewController::cancelButtonPressed() {
    const auto player = m_exportController ? m_exportController->audioPlayer() : nullptr;
    if (!player)
        return;
    const int status = player->exportStatus();
    // In other statuses, 1 or 7 for instance, a press has no effect.
    if (status == 2 || status == 3 || status == 4)
        player->exportCancel();
}

void MacExportSavePanelAccessoryViewController::askWhetherToQuit(appkit::ModalEnding::QuitAnswer answer) {
    // On its own, over the progress sheet: a sheet of the main window would wait behind it.
    auto* alert = new appkit::Alert;
    alert->setObjectName(QStringLiteral("exportQuitAlert"));
    alert->setWindowTitle(cvnExportLocalized(QStringLiteral("Quit")));
    alert->setMessageText(
        cvnFillFormat(cvnExportLocalized(QStringLiteral("Cancel the export of “%@” and quit?")), {m_exportName}));
    alert->setInformativeText(cvnExportLocalized(
        QStringLiteral("The export is not finished. If you quit now, no file is written, and a file already in its "
                       "place stays as it was.")));
    // The order of the buttons carries meaning: the first returns kFirstButtonReturn, which means
    // quit, and the second returns one more, the code also given to Escape.
    alert->addButtonWithTitle(cvnExportLocalized(QStringLiteral("Cancel Export and Quit")));
    alert->addButtonWithTitle(cvnExportLocalized(QStringLiteral("Keep Exporting")));
    alert->setCancelReturnCode(appkit::Alert::kFirstButtonReturn + 1);
    m_quitQuestion = alert;
    CVNLog(QStringLiteral("Asking whether the quit cancels the export of \"%1\"").arg(m_exportName));
    std::weak_ptr<MacExportSavePanelAccessoryViewController> weak =
        std::static_pointer_cast<MacExportSavePanelAccessoryViewController>(shared_from_this());
    // The reply travels inside this handler, which holds the object weakly because the export may
    // end while the question is still open.
    alert->beginSheetModalForWindow(nullptr, [alert, weak, answer = std::move(answer)](int code) {
        // Deleted later because this handler is still being called by the alert.
        alert->deleteLater();
        const bool quit = code == appkit::Alert::kFirstButtonReturn;
        if (const auto me = weak.lock(); me && !quit) {
            CVNLog(QStringLiteral("Kept exporting \"%1\"").arg(me->m_exportName));
            // The keys go back to the progress sheet (with no window manager nothing else would give them).
            if (QDialog* panel = me->m_progressPanel.data(); panel && panel->isVisible()) {
                panel->raise();
                panel->activateWindow();
            }
        }
        // Stands outside the test above, so that the quit gets its reply even when the accessory
        // has gone meanwhile.
        answer(quit);
    });
}

// Does not go through the player's cancel and its status change, since the application may end
// before that arrives.
void MacExportSavePanelAccessoryViewController::cancelForQuit() {
    if (!exporting())
        return;
    CVNLog(QStringLiteral("Export cancelled for the quit: \"%1\"").arg(m_selectedFileURL.toLocalFile()));
    // Stops the render, waits for it and removes its private folder with the partial file.
    if (m_exportController)
        m_exportController->cleanupExport();
    endProgressSheet();
}

void MacExportSavePanelAccessoryViewController::endProgressSheet() {
    // Stops listening for the termination first; the reset keeps a second call from removing the
    // observer twice.
    if (m_quitToken) {
        platform::NotificationCenter::defaultCenter().removeObserver(m_quitToken);
        m_quitToken.reset();
    }
    if (QDialog* panel = m_progressPanel.data()) {
        // Only a panel that beginSheet accepted has a sheet parent. The other kind is hidden
        // directly, as reject() would merely ask for another cancel.
        if (appkit::Sheets::sheetParent(panel))
            appkit::Sheets::endSheet(panel, 0);
        else
            panel->hide();
        // The call may come from within the panel's own event handling, so the deletion waits for
        // the event loop.
        panel->deleteLater();
    }
    // Cleared at once, so that the destructor does not delete a panel that is already due for
    // deletion.
    m_progressPanel.clear();
    if (m_savePanel)
        m_savePanel->hide();
    // Kept as the last step, since it gives up the reference that held this object.
    exportProgressSheetDidEnd();
}

void MacExportSavePanelAccessoryViewController::exportProgressSheetDidEnd() {
    // Let go on a later turn: this may be the last owner, and it is inside its own observation now.
    if (auto keep = std::move(m_retainedSelf))
        platform::DispatchQueue::main()->async([keep] {});
}
