/*
 * Builds four preference panes and keeps their controls in step with the shared configuration
 * record. Three of them are forms on a common base: building the view fills a list of rows, each
 * pairing a record key with a function that refreshes its control, and loading the view then
 * observes those keys and reads the rows once. User input travels the other way, from a control's
 * signal into the record inside its perform block, and the change report that follows refreshes
 * the rows with signals blocked. The fourth pane binds formatted text fields to the record
 * directly. In all four the view must be made before it is loaded.
 */
#include "app/MacPreferencePanes.h"

#include "app/AppServices.h"
#include "app/AppShellPanes.h"
#include "app/MediaLibraryStartup.h"
#include "media-library/CVNIMediaConstants.h"
#include "media-library/CVNIMediaLibrary.h"
#include "platform/foundation/NotificationCenter.h"

#include "model/CVNConfigData.h"
#include "model/CVNModelTypes.h"
#include "model/CVNPlaybackParams.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/marks/CVNPlaybackParamNumberFormatter.h"
#include "utilities/CVNPerformBlock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("MacPreferencePanes", text);
}

// The upper end, in seconds, of the fields in the Durations pane. A spin box clamps what it is
// given, so a stored 90 shows as 60; since refreshing is silent, the record keeps its 90 until the
// user edits the field.
constexpr double kLongestInterval = 60;

// A row of a place on disk: where it is (a label named "<name>TextField") and a "Choose…" button beside it
// ("<name>ChooseButton").
struct ChooserRow {
    // None of these pointers owns anything: the label and button belong to the row widget, and the
    // row belongs to the form's widget tree. Code that may run after the view is gone needs a
    // QPointer instead.
    QWidget* row;
    QLabel* where;
    QPushButton* choose;
};
ChooserRow addChooserRow(QFormLayout* form, const char* name, const QString& title, const QString& accessible) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    // Without this the nested layout would add its own margins and the row would sit out of line
    // with the plain fields around it.
    line->setContentsMargins(0, 0, 0, 0);
    auto* where = new QLabel;
    where->setObjectName(QString::fromLatin1(name) + QStringLiteral("TextField"));
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    where->setMinimumWidth(260);
    auto* choose = new QPushButton(tr("Choose…"));
    choose->setObjectName(QString::fromLatin1(name) + QStringLiteral("ChooseButton"));
    choose->setAccessibleName(accessible);
    // The stretch of 1 gives spare width to the path, leaving the button at its natural size.
    line->addWidget(where, 1);
    line->addWidget(choose);
    form->addRow(title, row);
    return {row, where, choose};
}
} // namespace

// ----- the form base

MacConfigFormPane::MacConfigFormPane(QString className) : m_className(std::move(className)) {}

// The observers are taken down here explicitly, so that a change to the record no longer leads
// back to a pane that is being destroyed.
MacConfigFormPane::~MacConfigFormPane() {
    m_kvoManager->removeAllKvos();
}

// Looks the record up afresh on each call instead of caching it. The answer is null while there is
// no media controller, so callers test it before use.
std::shared_ptr<CVNConfigData> MacConfigFormPane::config() {
    auto store = cvnMediaController();
    return store ? store->configData() : nullptr;
}

// Calls the subclass's buildForm, which cannot happen in the constructor because it is pure
// virtual there. The form is already attached to the view at that point, so added widgets get
// their parent at once. Each call appends to m_rows without clearing it, so the method is meant to
// run once per pane.
QWidget* MacConfigFormPane::makeView() {
    auto* view = new QWidget;
    view->setObjectName(m_className);
    view->setAccessibleName(m_className);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(24, 18, 24, 18);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    column->addLayout(form);
    column->addStretch(1);
    buildForm(form);
    return view;
}

// Takes its keys from m_rows, so makeView must have run; with no rows nothing would be observed.
// Subclasses set their title and then call this.
void MacConfigFormPane::viewDidLoad() {
    QStringList keys;
    for (const Row& row : m_rows)
        keys << row.key;
    observeKeys(keys);
    readConfig(); // the pane opens showing the record, without waiting for the first report
}

// Uses shared_from_this, so the pane must already be held by a shared_ptr and this cannot be
// called from a constructor. Reports are queued to the main queue, because the record may change
// elsewhere while widgets may only be touched on the main thread. The block captures nothing and
// gets the pane back from its observer argument.
void MacConfigFormPane::observeKeys(const QStringList& keys) {
    const auto record = config();
    if (!record || keys.isEmpty())
        return;
    m_kvoManager->addKvoWithObject(record, shared_from_this(), keys, platform::KeyValueObservingOptionNew,
                                   CVNKeyValueObserverBlockMethodQueueAsync, platform::DispatchQueue::main(),
                                   [](const platform::ObjectPtr& observer, const QString&, const platform::ObjectPtr&,
                                      const platform::KeyValueChange&) {
                                       // Whichever key changed, all rows are read again. That is
                                       // simpler than finding the one row, and harmless because
                                       // refreshing a control writes nothing back.
                                       if (auto pane = std::dynamic_pointer_cast<MacConfigFormPane>(observer))
                                           pane->readConfig();
                                   });
}

// All rows are read within a single perform block, so the controls show one state of the record
// rather than a mix of two. The call waits for the block, which is what makes capturing by
// reference valid here.
void MacConfigFormPane::readConfig() {
    const auto record = config();
    if (!record)
        return;
    cvnPerformBlockAndWait(record, [&] {
        for (const Row& row : m_rows)
            row.read(*record);
    });
}

// Ties a box to a key in both directions: a toggle writes the key, and the row added to m_rows
// copies the key back into the box.
void MacConfigFormPane::addCheckBox(QFormLayout* form, const char* objectName, const QString& title, const QString& key,
                                    const QString& toolTip) {
    auto* box = new QCheckBox(title);
    box->setObjectName(QString::fromLatin1(objectName));
    box->setAccessibleName(title);
    box->setToolTip(toolTip);
    form->addRow(box);
    // The row's reader is stored in the pane while the box belongs to the view. If the view goes
    // first, the guard turns null and the reader does nothing.
    QPointer<QCheckBox> guard(box);
    // Passing the box as context ends the connection with the box. The pane itself is captured as
    // a plain pointer, so it has to be alive whenever the box can still be toggled.
    QObject::connect(box, &QCheckBox::toggled, box, [this, key](bool on) {
        if (const auto record = config())
            cvnPerformBlockAndWait(record, [&] { record->setValueForKey(on, key); });
    });
    m_rows.push_back({key, [guard, key](CVNConfigData& record) {
                          if (!guard)
                              return;
                          // Without the blocker, a refresh that flips the box would emit toggled,
                          // write the value to the record again and cause another report.
                          const QSignalBlocker quiet(guard);
                          // A key with no stored value gives an invalid variant, which reads as
                          // false and leaves the box unchecked.
                          guard->setChecked(record.valueForKey(key).toBool());
                      }});
}

// A thin layer over addNumber: it fills in the unit, the step and the handling of a missing value.
// The minimum stays at 0, so negative times cannot be entered.
void MacConfigFormPane::addSeconds(QFormLayout* form, const char* objectName, const QString& title, const QString& key,
                                   double maximum, int decimals, std::function<void(CVNConfigData&, double)> write,
                                   double fallback) {
    NumberField field;
    field.maximum = maximum;
    field.decimals = decimals;
    // Fields with decimals step by a tenth of a second, whole-second fields by one.
    field.step = decimals > 0 ? 0.1 : 1;
    field.suffix = tr(" s");
    field.shown = [fallback](const QVariant& stored) {
        bool ok = false;
        const double seconds = stored.toDouble(&ok);
        // The fallback stands in only for a value that is missing or not a number. A stored 0
        // converts successfully and shows as 0, even where the fallback is 5. The fallback is only
        // displayed, not written to the record.
        return ok ? seconds : fallback;
    };
    field.write = std::move(write);
    addNumber(form, objectName, title, key, std::move(field));
}

// The general form of a numeric row. Both `shown` and `write` must be set, since calling an empty
// std::function throws. The value passes through `shown` on its way to the field and through
// `write` on its way back, so the two should be inverses of each other.
void MacConfigFormPane::addNumber(QFormLayout* form, const char* objectName, const QString& title, const QString& key,
                                  NumberField number) {
    auto* field = new QDoubleSpinBox;
    field->setObjectName(QString::fromLatin1(objectName));
    field->setAccessibleName(title);
    field->setRange(number.minimum, number.maximum);
    field->setDecimals(number.decimals);
    field->setSingleStep(number.step);
    field->setSuffix(number.suffix);
    // Qt shows this text in place of the number when the value equals the minimum; an empty string
    // turns the feature off.
    field->setSpecialValueText(number.special);
    field->setKeyboardTracking(false); // one write when the entry is done, not one per key
    form->addRow(title, field);
    QPointer<QDoubleSpinBox> guard(field);
    QObject::connect(field, &QDoubleSpinBox::valueChanged, field, [this, write = number.write](double value) {
        if (const auto record = config())
            cvnPerformBlockAndWait(record, [&] { write(*record, value); });
    });
    m_rows.push_back({key, [guard, key, shown = number.shown](CVNConfigData& record) {
                          if (!guard)
                              return;
                          // Blocking matters more here than for a check box, because the field
                          // rounds and clamps. With 0 decimals a stored 2.6 shows as 3; unblocked,
                          // merely opening the pane would write that 3 over the 2.6.
                          const QSignalBlocker quiet(guard);
                          guard->setValue(shown(record.valueForKey(key)));
                      }});
}

// ----- Globals

void MacGlobalsViewController::viewDidLoad() {
    setTitle(tr("Globals"));
    MacConfigFormPane::viewDidLoad();
}

void MacGlobalsViewController::buildForm(QFormLayout* form) {
    const QString all = tr("When on, one setting applies to every song; when off, each song keeps its own.");
    form->addRow(new QLabel(tr("<b>Music</b>")));
    addCheckBox(form, "globalTempoPitchButton", tr("Same tempo and pitch for all songs"),
                QStringLiteral("globalTempoPitch"), all);
    addCheckBox(form, "globalPlaybackGainPanButton", tr("Same music gain and pan for all songs"),
                QStringLiteral("globalPlaybackGainPan"), all);
    addCheckBox(form, "globalPlaybackPanModeButton", tr("Same music pan mode for all songs"),
                QStringLiteral("globalPlaybackPanMode"), all);
    addCheckBox(form, "globalPlaybackEQButton", tr("Same music equalizer for all songs"),
                QStringLiteral("globalPlaybackEQ"), all);
    form->addRow(new QLabel(tr("<b>Line input</b>")));
    // The key cannot be derived from the button's name here: the button says globalLineGainPan,
    // the key is globalGainPan.
    addCheckBox(form, "globalLineGainPanButton", tr("Same input gain and pan for all songs"),
                QStringLiteral("globalGainPan"), all);
    addCheckBox(form, "globalLinePanModeButton", tr("Same input pan mode for all songs"),
                QStringLiteral("globalLinePanMode"), all);
    addCheckBox(form, "globalLineEQButton", tr("Same input equalizer for all songs"), QStringLiteral("globalLineEQ"),
                all);
}

// ----- Durations

void MacDurationsViewController::viewDidLoad() {
    setTitle(tr("Durations"));
    MacConfigFormPane::viewDidLoad();
}

// The last argument of each call is what the field shows when nothing is stored: 5 seconds for the
// jumps and the count-in, 0 for the rest. The number before the write function is the count of
// decimals, so the loop pause and the fades take tenths while the others take whole seconds.
void MacDurationsViewController::buildForm(QFormLayout* form) {
    addSeconds(
        form, "jumpBackwardSecondsField", tr("Jump back by:"), QStringLiteral("jumpBackwardSeconds"), kLongestInterval,
        0, [](CVNConfigData& c, double s) { c.setJumpBackwardSeconds(s); }, 5);
    addSeconds(
        form, "jumpForwardSecondsField", tr("Jump forward by:"), QStringLiteral("jumpForwardSeconds"), kLongestInterval,
        0, [](CVNConfigData& c, double s) { c.setJumpForwardSeconds(s); }, 5);
    addSeconds(
        form, "loopDelaySecondsField", tr("Pause between loop passes:"), QStringLiteral("loopDelaySeconds"),
        kLongestInterval, 1, [](CVNConfigData& c, double s) { c.setLoopDelaySeconds(s); }, 0);
    addSeconds(
        form, "fadeInTimeField", tr("Fade in over:"), QStringLiteral("fadeInTime"), kLongestInterval, 1,
        [](CVNConfigData& c, double s) { c.setValueForKey(s, QStringLiteral("fadeInTime")); }, 0);
    addSeconds(
        form, "fadeOutTimeField", tr("Fade out over:"), QStringLiteral("fadeOutTime"), kLongestInterval, 1,
        [](CVNConfigData& c, double s) { c.setValueForKey(s, QStringLiteral("fadeOutTime")); }, 0);
    // The switch and the length below it are separate rows, so the length can be edited while the
    // count-in is off.
    addCheckBox(form, "delayedPlaybackEnabledButton", tr("Count in before playing"),
                QStringLiteral("delayedPlaybackEnabled"));
    addSeconds(
        form, "delayedPlaybackTimeField", tr("Count-in length:"), QStringLiteral("delayedPlaybackTime"),
        kLongestInterval, 0, [](CVNConfigData& c, double s) { c.setDelayedPlaybackTime(s); }, 5);
    addSeconds(
        form, "displayAudioMarkLeadInTimeField", tr("Show a mark's text ahead by:"),
        QStringLiteral("displayAudioMarkLeadInTime"), kLongestInterval, 0,
        [](CVNConfigData& c, double s) { c.setDisplayAudioMarkLeadInTime(s); }, 0);
    addSeconds(
        form, "displayAudioMarkDisplayTimeField", tr("Keep a mark's text for:"),
        QStringLiteral("displayAudioMarkDisplayTime"), kLongestInterval, 0,
        [](CVNConfigData& c, double s) { c.setDisplayAudioMarkDisplayTime(s); }, 0);
}

// ----- Advanced

void MacAdvancedPreferencesViewController::viewDidLoad() {
    setTitle(tr("Advanced"));
    MacConfigFormPane::viewDidLoad();
}

// The quality list is wired by hand because the helpers cover only check boxes and numbers, but it
// joins m_rows like them. The two file rows at the end do not: their values come from elsewhere
// and they refresh themselves.
void MacAdvancedPreferencesViewController::buildForm(QFormLayout* form) {
    auto* quality = new QComboBox;
    quality->setObjectName(QStringLiteral("audioQualityPopUpButton"));
    quality->setAccessibleName(tr("Time-stretching quality"));
    // Each entry carries its quality value as item data. Reading and writing go through that data,
    // so the order of the list can change without affecting what is stored.
    for (int q : {int(CVNAudioPlayerQualityPro), int(CVNAudioPlayerQualityHQ)})
        quality->addItem(CVNConfigData::localizedStringForAudioPlayerQuality(q), q);
    quality->setToolTip(tr("HQ sounds smoother at large tempo changes and needs more processing."));
    form->addRow(tr("Time-stretching quality:"), quality);
    logPositionWhenShown(quality);
    QPointer<QComboBox> guard(quality);
    // The activated signal comes only from a user's choice, not from setCurrentIndex. It also
    // fires when the current entry is picked again, which writes the same value once more.
    QObject::connect(quality, &QComboBox::activated, quality, [this, guard](int index) {
        const auto record = config();
        if (!record || !guard)
            return;
        CVNLog(QStringLiteral("The preferences choose the %1 time-stretching quality").arg(guard->itemText(index)));
        cvnPerformBlockAndWait(record, [&] { record->setAudioQualityAsEnum(guard->itemData(index).toInt()); });
    });
    m_rows.push_back({QStringLiteral("audioQuality"), [guard](CVNConfigData& record) {
                          if (!guard)
                              return;
                          const QSignalBlocker quiet(guard);
                          // For a quality that is not in the list findData gives -1, which leaves
                          // the box with no selection instead of a wrong one.
                          guard->setCurrentIndex(guard->findData(record.audioQualityAsEnum()));
                      }});
    // The output's gain in decibels (the record keeps the linear factor; none stored is 0 dB).
    NumberField gain;
    gain.minimum = -24;
    gain.maximum = 12;
    gain.step = 0.5;
    gain.decimals = 1;
    gain.suffix = tr(" dB");
    gain.shown = [](const QVariant& stored) {
        bool ok = false;
        const double factor = stored.toDouble(&ok);
        // A factor of 2 gives 20 * log10(2) = 6.02, shown as 6.0 dB. Zero and negative factors
        // have no logarithm and show as 0 dB, like a missing value.
        return ok && factor > 0 ? 20 * std::log10(factor) : 0.0;
    };
    // The inverse of the above: 6.0 dB becomes 10^(6/20), about 1.995. Because the field keeps one
    // decimal, a factor may come back slightly different once the user edits it.
    gain.write = [](CVNConfigData& c, double db) { c.setMixerOutputGainAsFloat(float(std::pow(10.0, db / 20))); };
    addNumber(form, "mixerOutputGainField", tr("Output gain:"), QStringLiteral("mixerOutputGain"), std::move(gain));
    // The room the copies of music-library songs may take; 0 is no limit.
    NumberField cache;
    cache.maximum = 1000000;
    cache.step = 100;
    cache.suffix = tr(" MB");
    cache.special = tr("No limit");
    // A missing or unreadable value converts to 0 and a negative one is raised to 0. Both land on
    // the field's minimum and so read as no limit.
    cache.shown = [](const QVariant& stored) { return std::max(0.0, stored.toDouble()); };
    cache.write = [](CVNConfigData& c, double mb) { c.setValueForKey(mb, QStringLiteral("megabytesOfDataToCache")); };
    addNumber(form, "megabytesOfDataToCacheField", tr("Audio cache limit:"), QStringLiteral("megabytesOfDataToCache"),
              std::move(cache));
    addBackupFolderRow(form);
    addMusicLibraryFileRow(form);
}

// The music application's library file, which the music-library tabs show; a file that is gone says so.
void MacAdvancedPreferencesViewController::addMusicLibraryFileRow(QFormLayout* form) {
    const ChooserRow chooser = addChooserRow(form, "musicLibraryFile", tr("Music library file:"),
                                             tr("Choose the music library file"));
    QWidget* row = chooser.row;
    QLabel* where = chooser.where;
    QPushButton* choose = chooser.choose;
    where->setWordWrap(true);
    // The show function is copied into the observer, the click handler and the chooser's callback,
    // any of which may run after the label is gone.
    QPointer<QLabel> label(where);
    const auto show = [label] {
        if (!label)
            return;
        // The status is asked for anew each time, so the text follows the file as it is now. An
        // empty path is tested first, so the missing-file text always has a path to name.
        const auto status = MediaLibraryStartup::libraryFileStatus();
        const QString path = QDir::toNativeSeparators(status.path);
        label->setText(status.path.isEmpty() ? tr("None chosen")
                       : status.missing      ? tr("“%1” cannot be found").arg(path)
                                             : path);
    };
    show();
    // A file chosen from the File menu while the pane is open shows here too.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        CVNIMediaLibraryDidChangeNotification, nullptr, platform::DispatchQueue::main(),
        [show](const platform::Notification&) { show(); });
    // The notification center knows nothing of widget lifetimes, so the registration is ended when
    // the row is destroyed. Otherwise one observer would be left behind for each pane opened.
    QObject::connect(row, &QObject::destroyed,
                     [token] { platform::NotificationCenter::defaultCenter().removeObserver(token); });
    // The window is looked up at the click, because the row is not yet in its final window while
    // the form is being built. Refreshing both here and from the notification does no harm, since
    // show only sets the text.
    QObject::connect(choose, &QPushButton::clicked, row, [this, row, show] {
        auto store = cvnMediaController();
        MediaLibraryStartup::chooseLibraryFile(row->window(), CVNIMediaLibrary::defaultMediaLibrary(),
                                               store ? &store->mpMediaLibraryLock() : nullptr,
                                               [show](const QString&) { show(); });
    });
}

// Where the backups are kept: another disk or a folder a sync tool keeps. Choosing one moves the backups there.
void MacAdvancedPreferencesViewController::addBackupFolderRow(QFormLayout* form) {
    const ChooserRow chooser =
        addChooserRow(form, "backupFolder", tr("Backup folder:"), tr("Choose the backup folder"));
    QWidget* row = chooser.row;
    QLabel* where = chooser.where;
    QPushButton* choose = chooser.choose;
    QPointer<QLabel> label(where);
    const auto show = [label] {
        if (label)
            label->setText(QDir::toNativeSeparators(AppServices::shared().backupFolder()));
    };
    show();
    // Decided once, when the row is built: with no backup folder at that time the button stays
    // disabled for the life of this row.
    choose->setEnabled(!AppServices::shared().backupFolder().isEmpty());
    QObject::connect(choose, &QPushButton::clicked, row, [row, show] {
        const QString chosen = s_chooseBackupFolder
                                   ? s_chooseBackupFolder(AppServices::shared().backupFolder())
                                   : QFileDialog::getExistingDirectory(row->window(), tr("Choose the Backup Folder"),
                                                                       AppServices::shared().backupFolder());
        // An empty answer means the panel was cancelled, and the folder stays as it was.
        if (chosen.isEmpty())
            return;
        if (!AppServices::shared().setBackupFolder(chosen))
            QMessageBox::warning(row->window(), tr("Backup Folder"),
                                 tr("Backups cannot be kept in “%1”: the folder cannot be written to.")
                                     .arg(QDir::toNativeSeparators(chosen)));
        // Runs after success and failure alike, and reads the folder back from the services. The
        // label therefore shows the folder in use, not simply the one that was picked.
        show();
    });
}

// Empty unless assigned, in which case the real folder panel opens. It is shared by all instances,
// so a replacement stays in force until it is cleared.
std::function<QString(const QString& current)> MacAdvancedPreferencesViewController::s_chooseBackupFolder;

// ----- Defaults

MacDefaultsSettingsViewController::MacDefaultsSettingsViewController() = default;

// Unbinds the fields from the record before the pane goes. The view owns the fields and may
// already have been destroyed, hence the null test.
MacDefaultsSettingsViewController::~MacDefaultsSettingsViewController() {
    for (const auto& field : {m_tempoField, m_pitchField, m_gainField})
        if (field)
            field->unbind(QStringLiteral("value"));
}

// Creates only the widgets and their layout. Texts, formatters and bindings follow in viewDidLoad,
// which finds the widgets through the members set here.
QWidget* MacDefaultsSettingsViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("MacDefaultsSettingsViewController"));
    view->setAccessibleName(QStringLiteral("MacDefaultsSettingsViewController"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(24, 18, 24, 18);
    auto* box = new QGroupBox(view);
    box->setObjectName(QStringLiteral("playbackParametersBox"));
    m_box = box;
    auto* inside = new QVBoxLayout(box);
    auto* description = new QLabel(box);
    description->setObjectName(QStringLiteral("playbackParametersDescription"));
    description->setWordWrap(true);
    m_description = description;
    inside->addWidget(description);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    inside->addLayout(form);
    // Makes one labelled field and stores both parts in the members passed by reference. The group
    // box owns them; the QPointer members only watch.
    const auto field = [&](QPointer<CVNFormattedTextField>& slot, QPointer<QWidget>& label, const char* name) {
        slot = new CVNFormattedTextField(box);
        slot->setObjectName(QString::fromLatin1(name));
        slot->setMinimumWidth(140);
        auto* text = new QLabel(box);
        text->setBuddy(slot);
        label = text;
        form->addRow(text, slot);
    };
    field(m_tempoField, m_tempoLabel, "tempoTextField");
    field(m_pitchField, m_pitchLabel, "pitchTextField");
    field(m_gainField, m_gainLabel, "gainTextField");
    column->addWidget(box);
    column->addStretch(1);
    return view;
}

// Uses the three fields without null tests, so makeView must come first. The formatters are set up
// and attached before binding, so that the first value from the record is already formatted. With
// no record the method stops short of binding and leaves labelled but unconnected fields.
void MacDefaultsSettingsViewController::viewDidLoad() {
    setTitle(tr("Defaults"));
    if (auto* box = qobject_cast<QGroupBox*>(m_box.data()))
        box->setTitle(tr("Playback Parameters"));
    if (auto* text = qobject_cast<QLabel*>(m_description.data()))
        text->setText(tr("Change the default settings for all songs. Newly imported songs will start with these "
                         "values. These values will be applied when a setting is reset (double-tap the control)."));
    // The visible label gets a colon; the accessible name does not, so a screen reader speaks just
    // the word.
    const auto label = [](const QPointer<QWidget>& widget, const QString& text, QWidget* field) {
        if (auto* l = qobject_cast<QLabel*>(widget.data()))
            l->setText(text + QLatin1Char(':'));
        if (field)
            field->setAccessibleName(text);
    };
    label(m_tempoLabel, tr("Tempo"), m_tempoField);
    label(m_pitchLabel, tr("Pitch"), m_pitchField);
    label(m_gainLabel, tr("Music Gain"), m_gainField);

    const auto controller = std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
    m_tempoFormatter = std::make_shared<CVNTempoFormatter>(controller);
    m_pitchFormatter = std::make_shared<CVNPitchFormatter>(controller);
    auto gain = std::make_shared<CVNGainFormatter>(controller);
    gain->setFile(true);
    m_gainFormatter = gain;
    // An empty field is the neutral value, not whatever the defaults being edited say.
    const std::pair<std::shared_ptr<CVNPlaybackParamNumberFormatter>, double> neutral[] = {
        {m_tempoFormatter, 1.0}, {m_pitchFormatter, 0.0}, {m_gainFormatter, 0.0}};
    // Tempo is a factor, so its neutral value is 1.0, while pitch and gain are offsets and rest at
    // 0.
    for (const auto& [formatter, value] : neutral) {
        formatter->setControlNameStyle(0);
        formatter->setManualValueDefault(true);
        formatter->setValueDefault(value);
    }
    m_tempoField->setFormatter(m_tempoFormatter);
    m_pitchField->setFormatter(m_pitchFormatter);
    m_gainField->setFormatter(m_gainFormatter);
    // The placeholder needs a tempo change rather than a factor, so the neutral factor 1.0 is
    // converted first.
    m_tempoField->setPlaceholderText(
        CVNPlaybackParams::stringFromTempo(CVNTempoChangeFromTempoFactor(false, 1.0f), false, 0, 0));
    m_pitchField->setPlaceholderText(CVNPlaybackParams::stringFromPitch(0, false, 0, 0));

    auto store = cvnMediaController();
    const auto record = store ? store->configData() : nullptr;
    if (!record)
        return;
    // The trailing dot joins this to each formatter's own parameter key. Taking the key from the
    // formatter keeps the bound value and its formatting about the same parameter.
    const QString path = QStringLiteral("defaultPlaybackParams.");
    m_tempoField->bind(QStringLiteral("value"), record, path + m_tempoFormatter->parameterKey());
    m_pitchField->bind(QStringLiteral("value"), record, path + m_pitchFormatter->parameterKey());
    m_gainField->bind(QStringLiteral("value"), record, path + m_gainFormatter->parameterKey());
}

// The comparison is exact and case-sensitive. The panes must be created through make_shared, since
// the form panes call shared_from_this when they load.
std::shared_ptr<appkit::ViewController> makeConfigPreferencePane(const QString& className) {
    if (className == QLatin1String("MacGlobalsViewController"))
        return std::make_shared<MacGlobalsViewController>();
    if (className == QLatin1String("MacDurationsViewController"))
        return std::make_shared<MacDurationsViewController>();
    if (className == QLatin1String("MacAdvancedPreferencesViewController"))
        return std::make_shared<MacAdvancedPreferencesViewController>();
    if (className == QLatin1String("MacDefaultsSettingsViewController"))
        return std::make_shared<MacDefaultsSettingsViewController>();
    return nullptr;
}
