/*
 * Builds the MIDI tab and keeps it in step with the MIDI service in both directions. User changes
 * go from the switch, the channel box and the buttons to the service; service changes come back
 * through key-value observers that reload the settings or repaint one table row. The table model
 * stores no rows and reads the service's command list on each call. makeView creates the widgets,
 * and viewDidLoad must come after it, since it fills and connects them before it starts observing.
 * The learning sheet and the service's learning session run side by side, and the one that ends
 * first ends the other.
 */
#include "midi/MacMidiPreferencesViewController.h"

#include "app/AppDelegate.h"
#include "app/AppPanes.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/toolkit/PRPAlertView.h"
#include "utilities/CVNKVOManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("MacMidiPreferencesViewController", text);
}
// Looks the key up in the "Localizable" table; defaultText is the wording to use when the table
// has no entry.
QString localized(const QString& key, const QString& defaultText) {
    return platform::localizedString(key, QStringLiteral("Localizable"), defaultText);
}
constexpr int kTitleColumn = 0;
constexpr int kLabelColumn = 1;
} // namespace

// ----- the table's rows

MidiCommandTableModel::MidiCommandTableModel(std::weak_ptr<VelloraMidiController> service, QObject* parent)
    : QAbstractTableModel(parent), m_service(std::move(service)) {}

// A valid parent means a child level, which a flat table does not have, so it reports no rows. A
// service that is already gone also gives an empty table.
int MidiCommandTableModel::rowCount(const QModelIndex& parent) const {
    auto service = m_service.lock();
    return parent.isValid() || !service ? 0 : int(service->midiCommands().size());
}

int MidiCommandTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

// The bounds check lets callers pass any row, including the -1 of an invalid index; they must test
// the result for null.
VelloraMIDICommand::Ptr MidiCommandTableModel::commandAtRow(int row) const {
    auto service = m_service.lock();
    if (!service || row < 0 || row >= service->midiCommands().size())
        return nullptr;
    return service->midiCommands().at(row);
}

// For the controller column the command's number is the index into the service's label list, and a
// number past the end of that list gives an empty tip.
QString MidiCommandTableModel::toolTipForCell(const QString& columnIdentifier, int row) const {
    const auto command = commandAtRow(row);
    if (!command)
        return {};
    if (columnIdentifier == kControllerColumn) {
        auto service = m_service.lock();
        const uint8_t value = uint8_t(command->controller());
        const QStringList& labels = service->midiControllerLabels();
        return value < labels.size() ? labels.at(value) : QString();
    }
    if (columnIdentifier == kCommandColumn)
        return command->commandDescription();
    return {};
}

// Each role is answered from the command's present state, so a repaint is enough to show a change.
// A row without a command gives an empty value for every role.
QVariant MidiCommandTableModel::data(const QModelIndex& index, int role) const {
    const auto command = commandAtRow(index.row());
    if (!command)
        return {};
    // Translates the column position into the identifier that toolTipForCell expects.
    const QString identifier = index.column() == kTitleColumn ? kCommandColumn : kControllerColumn;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return index.column() == kTitleColumn ? command->title() : command->label();
    case Qt::ForegroundRole:
        // The title colour comes from the command itself, which switches it when its controller
        // conflicts; the label column keeps the view's own colour.
        if (index.column() == kTitleColumn)
            return command->titleDisplayColor();
        return {};
    case Qt::DecorationRole:
        if (index.column() == kTitleColumn) {
            // Titles stay aligned: a command without an icon shows an empty one of the same size.
            static const QImage blank = [] {
                // The size equals the table's icon size set in makeView; a different width here
                // would shift the titles of commands that have no icon.
                QImage image(20, 16, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
                return image;
            }();
            const QImage icon = command->controllerTypeImage();
            return icon.isNull() ? blank : icon;
        }
        return {};
    case Qt::ToolTipRole:
        return toolTipForCell(identifier, index.row());
    case Qt::TextAlignmentRole:
        if (index.column() == kLabelColumn)
            return int(Qt::AlignCenter);
        return {};
    default:
        return {};
    }
}

QVariant MidiCommandTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == kTitleColumn ? tr("Command") : tr("Controller");
}

// Names no roles in the signal, so the view rereads text, colour and icon for both cells of the
// row.
void MidiCommandTableModel::rowChanged(int row) {
    emit dataChanged(index(row, 0), index(row, 1));
}

// ----- the pane

const platform::ClassInfo& MacMidiPreferencesViewController::staticClassInfo() {
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<MacMidiPreferencesViewController>(QStringLiteral("MacMidiPreferencesViewController"),
                                                                     MacAudioBaseViewController::staticClassInfo())
            .build();
    return info;
}

// The help address is registered as a default, so a value stored under the same key takes
// precedence over it when helpButtonClicked reads it.
MacMidiPreferencesViewController::MacMidiPreferencesViewController() {
    setTitle(tr("MIDI"));
    m_kvoManager = std::make_shared<CVNKVOManager>();
    platform::UserDefaults::standard().registerDefaults(
        {{kHelpURLKey, QStringLiteral("https://vellora.app/help/midi")}});
}

// Observers go first, so that no service change is reported to a pane that is being torn down. A
// sheet that is still open is deleted from the event loop, not in the middle of its own handling.
MacMidiPreferencesViewController::~MacMidiPreferencesViewController() {
    m_kvoManager->removeAllKvos();
    if (m_learningAlert)
        m_learningAlert->deleteLater();
}

// The service is held weakly, so the pane does not keep it alive. When none was set, or the one
// set has gone, the shared instance is fetched and remembered for the next call.
VelloraMidiController::Ptr MacMidiPreferencesViewController::midiController() {
    auto controller = m_midiController.lock();
    if (!controller) {
        controller = VelloraMidiController::sharedVelloraMidiController();
        m_midiController = controller;
    }
    return controller;
}

// Call this before the view is made: the table model takes its reference in makeView and the
// observers are attached in viewDidLoad, and neither follows a later change.
void MacMidiPreferencesViewController::setMidiController(const VelloraMidiController::Ptr& controller) {
    m_midiController = controller;
}

// All widgets are children of the returned view and are destroyed with it. The switch and the
// channel box are left unconnected here; viewDidLoad does that once the channel labels are in
// place.
QWidget* MacMidiPreferencesViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("MacMidiPreferencesViewController"));
    view->setAccessibleName(tr("MIDI preferences"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(16, 12, 16, 12);

    auto* top = new QHBoxLayout;
    m_enabledSwitch = new QCheckBox(tr("MIDI Remote Control"), view);
    m_enabledSwitch->setObjectName(QStringLiteral("enabledSwitch"));
    m_enabledSwitch->setAccessibleName(tr("MIDI remote control on"));
    top->addWidget(m_enabledSwitch);
    top->addStretch(1);
    auto* channelLabel = new QLabel(tr("Channel:"), view);
    top->addWidget(channelLabel);
    m_channelChoice = new QComboBox(view);
    m_channelChoice->setObjectName(QStringLiteral("midiChannelPopUpButton"));
    m_channelChoice->setAccessibleName(tr("MIDI channel"));
    channelLabel->setBuddy(m_channelChoice);
    top->addWidget(m_channelChoice);
    column->addLayout(top);

    // The view owns the model, so the plain m_model pointer is good only for as long as the view
    // exists.
    m_model = new MidiCommandTableModel(midiController(), view);
    m_model->setObjectName(QStringLiteral("midiCommandArrayController"));
    m_tableView = new QTableView(view);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setAccessibleName(tr("MIDI commands"));
    m_tableView->setModel(m_model);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setDefaultSectionSize(22);
    // The title column takes the spare width, while the label column stays at the fixed width set
    // below.
    m_tableView->horizontalHeader()->setSectionResizeMode(kTitleColumn, QHeaderView::Stretch);
    m_tableView->horizontalHeader()->setSectionResizeMode(kLabelColumn, QHeaderView::Fixed);
    m_tableView->setColumnWidth(kLabelColumn, 110);
    m_tableView->setIconSize(QSize(20, 16));
    m_tableView->setAlternatingRowColors(true);
    column->addWidget(m_tableView, 1);

    auto* buttons = new QHBoxLayout;
    // Makes one button of the bottom row. The action is a pointer to a member function, copied
    // into the click handler because the handler outlives this call.
    auto button = [&](const QString& name, const QString& title, const QString& accessible, auto action) {
        auto* b = new QPushButton(title, view);
        b->setObjectName(name);
        b->setAccessibleName(accessible);
        // The view is the connection's context object, so the connection ends when the view is
        // destroyed.
        QObject::connect(b, &QPushButton::clicked, view, [this, action] { (this->*action)(); });
        buttons->addWidget(b);
        return b;
    };
    button(QStringLiteral("learnControllerButton"), tr("Learn"), tr("Learn MIDI controller"),
           &MacMidiPreferencesViewController::learnControllerButtonClicked);
    button(QStringLiteral("resetControllerToDefaultButton"), tr("Reset"), tr("Reset selected command"),
           &MacMidiPreferencesViewController::resetControllerToDefaultButtonClicked);
    button(QStringLiteral("resetToDefaultsButton"), tr("Reset All"), tr("Reset all commands"),
           &MacMidiPreferencesViewController::resetToDefaults);
    // The stretch goes in before the last button, which pushes Help to the far edge, away from the
    // learn and reset buttons.
    buttons->addStretch(1);
    button(QStringLiteral("helpButton"), tr("Help"), tr("MIDI help"),
           &MacMidiPreferencesViewController::helpButtonClicked);
    column->addLayout(buttons);
    return view;
}

// The order matters: the channel box needs its labels before reloadSettings can select one, and
// observing starts once the widgets already show the service's state.
void MacMidiPreferencesViewController::viewDidLoad() {
    auto service = midiController();
    const QStringList labels = service->midiChannelViewLabels();
    {
        // Adding items to an empty combo box makes the first one current; blocking the signals
        // keeps that from looking like a choice.
        const QSignalBlocker quiet(m_channelChoice);
        m_channelChoice->addItems(labels);
    }
    // Comparing with the service's state first avoids sending back a value it already has.
    QObject::connect(m_enabledSwitch, &QCheckBox::toggled, view(), [this](bool on) {
        if (auto s = midiController(); s && s->enabled() != on)
            s->setEnabled(on);
    });
    // The activated signal is emitted for user choices only, so the index that reloadSettings sets
    // is not written back to the service.
    QObject::connect(m_channelChoice, &QComboBox::activated, view(), [this](int index) {
        if (auto s = midiController(); s && index >= 0)
            s->setMidiChannelLabelIndex(uint16_t(index));
    });
    reloadSettings();
    observeService();
}

// Copies the service's state into the switch and the channel box. It also runs from observers,
// possibly after the view has been destroyed; the guarded widget pointer is null then and the call
// does nothing.
void MacMidiPreferencesViewController::reloadSettings() {
    auto service = midiController();
    if (!service || !m_enabledSwitch)
        return;
    // setChecked emits toggled when the state changes, so the signals are blocked to keep a reload
    // from acting as a click.
    const QSignalBlocker quietSwitch(m_enabledSwitch);
    m_enabledSwitch->setChecked(service->enabled());
    const QSignalBlocker quietChoice(m_channelChoice);
    // Channel 0 means that no channel is chosen and clears the box with index -1; otherwise the
    // label index is the position in the list filled by viewDidLoad.
    m_channelChoice->setCurrentIndex(service->midiChannel() == 0 ? -1 : int(service->midiChannelLabelIndex()));
}

// Attaches one observer to the service and one to each command. The callbacks ask for the main
// queue because widgets may be touched only on the main thread.
void MacMidiPreferencesViewController::observeService() {
    auto service = midiController();
    // Works only when the pane is already owned by a shared pointer, which rules out calling this
    // from the constructor.
    auto self = shared_from_this();
    // The pane is taken from the observer argument and not captured, so the stored callback does
    // not itself keep the pane alive.
    const auto settingsChanged = [](const platform::ObjectPtr& observer, const QString&, const platform::ObjectPtr&,
                                    const platform::KeyValueChange&) {
        if (auto pane = std::dynamic_pointer_cast<MacMidiPreferencesViewController>(observer))
            pane->reloadSettings();
    };
    m_kvoManager->addKvoWithObject(service, self,
                                   // The channel too: the first set-up picks it without moving the label index.
                                   QStringList{QStringLiteral("enabled"), QStringLiteral("midiChannel"),
                                               QStringLiteral("midiChannelLabelIndex")},
                                   platform::KeyValueObservingOptionNew, CVNKeyValueObserverBlockMethodMainAsync,
                                   platform::DispatchQueue::main(), settingsChanged);
    // A row follows its command's controller label and title colour.
    const auto& commands = service->midiCommands();
    // Each callback keeps its row number by value, so the pairing of rows and commands holds only
    // while the service's list keeps its order.
    for (int row = 0; row < commands.size(); ++row) {
        m_kvoManager->addKvoWithObject(
            commands.at(row), self, QStringList{QStringLiteral("label"), QStringLiteral("titleDisplayColor")},
            platform::KeyValueObservingOptionNew, CVNKeyValueObserverBlockMethodMainAsync,
            platform::DispatchQueue::main(),
            [row](const platform::ObjectPtr& observer, const QString&, const platform::ObjectPtr&,
                  const platform::KeyValueChange&) {
                auto pane = std::dynamic_pointer_cast<MacMidiPreferencesViewController>(observer);
                if (pane && pane->m_model)
                    pane->m_model->rowChanged(row);
            });
    }
}

QTableView* MacMidiPreferencesViewController::tableView() const {
    return m_tableView;
}

appkit::Alert* MacMidiPreferencesViewController::learningAlert() const {
    return m_learningAlert;
}

// Gives null when there is no view, no selection, or no command at the selected row.
VelloraMIDICommand::Ptr MacMidiPreferencesViewController::selectedCommand() const {
    if (!m_tableView || !m_tableView->selectionModel())
        return nullptr;
    const QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return nullptr;
    // selectedRows promises no order, so the topmost row is searched for.
    int first = rows.front().row();
    for (const QModelIndex& index : rows)
        first = std::min(first, index.row());
    return m_model->commandAtRow(first);
}

// view() is called first because the table must exist before it is used. A negative row clears the
// selection.
void MacMidiPreferencesViewController::selectRow(int row) {
    view();
    if (row < 0)
        m_tableView->clearSelection();
    else
        m_tableView->selectRow(row);
}

// Starts a learning session for the selected command and shows a sheet while it waits. When the
// service cannot learn, a message is shown and no session is started.
void MacMidiPreferencesViewController::learnControllerButtonClicked() {
    auto service = midiController();
    auto* window = qobject_cast<appkit::Window*>(view()->window());
    if (!service->canLearnMidiCommands()) {
        PRPAlertView::showWithTitle(
            localized(QStringLiteral("Learn MIDI Controller"), QStringLiteral("Learn MIDI Controller")),
            localized(QStringLiteral("Cannot Learn MIDI Controller Message"),
                      QStringLiteral("Cannot learn MIDI commands because MIDI is not enabled. Please select a MIDI "
                                     "channel to enable learning.")),
            QString(), nullptr, QString(), nullptr, window);
        return;
    }
    const auto command = selectedCommand();
    const QString title = command ? command->title() : QString();
    auto* alert = new appkit::Alert(window);
    alert->setObjectName(QStringLiteral("learningAlert"));
    alert->setMessageText(title);
    alert->addButtonWithTitle(localized(QStringLiteral("Cancel"), QStringLiteral("Cancel")));
    QString informative = localized(QStringLiteral("Waiting for MIDI command learning message"),
                                    QStringLiteral("Trigger the MIDI controller you want to map to '%@' or tap Cancel "
                                                   "to abort."));
    // For a command titled "Skip" the default text reads "Trigger the MIDI controller you want to
    // map to 'Skip' or tap Cancel to abort."
    informative.replace(QStringLiteral("%@"), title);
    alert->setInformativeText(informative);
    m_learningAlert = alert;
    // Both callbacks hold the pane weakly, so an open sheet or a waiting session does not prolong
    // its life.
    std::weak_ptr<MacMidiPreferencesViewController> weak =
        std::static_pointer_cast<MacMidiPreferencesViewController>(shared_from_this());
    // The alert is released through the event loop because this handler is called by the alert
    // itself.
    alert->beginSheetModalForWindow(window, [weak, alert](int returnCode) {
        if (auto pane = weak.lock())
            pane->didEndAlert(alert, returnCode);
        alert->deleteLater();
    });
    // Learning starts after the sheet is up and m_learningAlert is set, so even a completion that
    // arrives at once finds a sheet to close. A cancelled session is ignored, because the cancel
    // came from the sheet, which is already ending.
    service->learnControllerForMidiCommand(command, [weak](const VelloraMIDICommand::Ptr&, int status) {
        auto pane = weak.lock();
        if (!pane || status == VelloraMidiController::Cancelled)
            return;
        if (pane->m_learningAlert)
            pane->m_learningAlert->endWithReturnCode(-1);
    });
}

// Runs for both ways of closing the sheet, but cancels the session only for the button; after a
// completed session there is nothing left to cancel.
void MacMidiPreferencesViewController::didEndAlert(appkit::Alert*, int returnCode) {
    // The sheet's only button ("Cancel") gives the first button's code; the completion ends it with −1.
    if (returnCode == appkit::Alert::kFirstButtonReturn)
        midiController()->cancelControllerLearning();
    m_learningAlert = nullptr;
}

// Goes through setController, so the default number is stored and observers refresh the row.
// Without a selection nothing happens.
void MacMidiPreferencesViewController::resetControllerToDefaultButtonClicked() {
    if (const auto command = selectedCommand())
        command->setController(command->defaultController());
}

void MacMidiPreferencesViewController::resetToDefaults() {
    midiController()->resetChannelCommandsToDefaults();
}

// The address comes from the user defaults and can differ from the registered one, so anything but
// a valid https URL is dropped silently.
void MacMidiPreferencesViewController::helpButtonClicked() {
    const QUrl url(platform::UserDefaults::standard().stringForKey(kHelpURLKey));
    if (!url.isValid() || url.scheme() != QStringLiteral("https"))
        return;
    if (openURL)
        openURL(url);
    else
        QDesktopServices::openUrl(url);
}
