/*
 * Builds the equalizer pane and keeps its graph, filter controls, labels and buttons in step with
 * one equalizer controller. User actions go out to that controller, partly by way of the control
 * manager; changes come back through key-value observers, the bypass notification and the
 * manager's delegate calls, which refresh the widgets. The controller may be set before or after
 * the view is loaded, because setupUI runs on both occasions and stops early while there is no
 * graph. Adding a filter takes two steps: opening the popover stores where the filter goes, and
 * picking a type later adds it with the stored values.
 */
#include "ui/equalizer/MacEqualizerViewController.h"

#include "app/AppServices.h"
#include "app/AppShellPanes.h"
#include "equalizer/CVNEqualizerFilter.h"
#include "equalizer/EqualizerController.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "ui/equalizer/CVNEqualizerControlManager.h"
#include "ui/equalizer/CVNEqualizerControlValues.h"
#include "ui/equalizer/CVNEqualizerGraphDataSource.h"
#include "ui/equalizer/CVNEqualizerHandleImages.h"
#include "ui/equalizer/CVNMacEqualizerControl.h"
#include "ui/equalizer/CVNMacEqualizerGraph.h"
#include "ui/equalizer/CVNMacEqualizerHandle.h"
#include "ui/equalizer/EqualizerViewSupport.h"
#include "ui/equalizer/MacEqualizerAddFilterViewController.h"
#include "ui/equalizer/MacEqualizerControlViewController.h"
#include "ui/equalizer/MacEqualizerPresets.h"
#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/CVNMacGradientView.h"
#include "ui/toolkit/CVNViewEnhancements.h"
#include "ui/toolkit/PRPAlertView.h"
#include "utilities/CVNKVOManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
using equalizerviews::loc;
using equalizerviews::named;
using equalizerviews::reasonOf;

// For texts whose key is not the English wording itself, so the wording to fall back on has to be
// passed separately.
QString locTable(const char* key, const char* defaultText) {
    return platform::localizedString(QString::fromLatin1(key), QStringLiteral("Localizable"),
                                     QString::fromLatin1(defaultText));
}

QImage art(const char* name) {
    return CVNEqualizerHandleImages::image(QString::fromLatin1(name));
}

// Initial runs the observer block once at registration as well as on later changes, so a newly set
// controller is shown without waiting for it to change.
constexpr uint64_t kInitialAndNew = platform::KeyValueObservingOptionInitial | platform::KeyValueObservingOptionNew;

} // namespace

MacEqualizerViewController::MacEqualizerViewController()
    : m_kvoManager(CVNKVOManager::kvoManager()), m_controlManager(CVNEqualizerControlManager::create()),
      m_eqControlViewController(MacAudioBaseViewController::make<MacEqualizerControlViewController>()),
      m_popoverViewController(std::make_shared<MacEqualizerAddFilterViewController>()) {
    // The manager gets a plain pointer to this object, which is why the destructor has to tear the
    // manager down.
    m_controlManager->setDelegate(this);
    m_controlManager->setEqualizerControlsMode(0);
}

// The observers go first, so that no change is delivered while the rest is taken apart; then the
// helpers that know this object as their delegate are cut loose.
MacEqualizerViewController::~MacEqualizerViewController() {
    m_bypassToken.reset();
    m_kvoManager->removeAllKvos();
    if (m_equalizerGraph)
        m_equalizerGraph->helper()->setDelegate(nullptr);
    m_eqControlViewController->setControlManagerDelegate(nullptr);
    m_controlManager->teardown();
    // The pointer reads null if the parent view has already deleted the popover, so it is deleted
    // once whichever of the two goes first.
    delete m_addFilterPopover.data();
}

// Only creates, names and lays out the widgets; colours, delegates and data are added in loadView.
// From top to bottom the column holds the button bar, the graph and the strip for the selected
// filter's values.
QWidget* MacEqualizerViewController::makeView() {
    auto* view = named(new CVNMacUIView, "MacEqualizerViewController", loc("Equalizer"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 4, 10, 4);
    bar->setSpacing(8);
    m_eqGraphTitleLabel = named(new QLabel(view), "eqGraphTitleLabel", loc("Equalizer"));
    QFont title = m_eqGraphTitleLabel->font();
    title.setBold(true);
    m_eqGraphTitleLabel->setFont(title);
    bar->addWidget(m_eqGraphTitleLabel);
    m_controlNameLabel = named(new QLabel(view), "controlNameLabel", loc("Selected Filter"));
    // The stretch of 1 gives this label the bar's spare width, which pushes the preset and bypass
    // widgets to the right edge.
    bar->addWidget(m_controlNameLabel, 1);
    m_presetTextField = named(new QLabel(view), "presetTextField", loc("Preset"));
    bar->addWidget(m_presetTextField);
    m_presetNameLabel = named(new QLabel(view), "presetNameLabel", loc("Preset Name"));
    bar->addWidget(m_presetNameLabel);
    m_savePresetButton = named(new QPushButton(loc("Save"), view), "savePresetButton", loc("Save Preset"));
    m_savePresetButton->setToolTip(loc("Overwrite the preset with the current equalizer filters."));
    bar->addWidget(m_savePresetButton);
    m_addPresetButton = named(new QPushButton(QStringLiteral("+"), view), "addPresetButton", loc("Add Preset"));
    m_addPresetButton->setToolTip(loc("Store the current equalizer filters as a new preset."));
    m_addPresetButton->setFixedSize(24, 22);
    bar->addWidget(m_addPresetButton);
    m_presetsButton = named(new QPushButton(loc("Presets"), view), "presetsButton", loc("Presets"));
    m_presetsButton->setToolTip(loc("Show the equalizer presets."));
    bar->addWidget(m_presetsButton);
    m_eqBypassedButton = named(new QPushButton(view), "eqBypassedButton", loc("Bypass"));
    m_eqBypassedButton->setToolTip(loc("Bypass or activate the equalizer."));
    // setupEqBypassedButton supplies the text and swaps it between two words; the minimum keeps a
    // short one from making the button narrower than this.
    m_eqBypassedButton->setMinimumWidth(72);
    bar->addWidget(m_eqBypassedButton);
    column->addLayout(bar);

    m_eqBackgroundGradientView = named(new CVNMacGradientView(view), "eqBackgroundGradientView", loc("Equalizer"));
    auto* graphArea = new QVBoxLayout(m_eqBackgroundGradientView);
    graphArea->setContentsMargins(0, 0, 0, 0);
    m_equalizerGraph =
        named(new CVNMacEqualizerGraph(m_eqBackgroundGradientView), "equalizerGraph", loc("Equalizer Response Graph"));
    m_equalizerGraph->setMinimumSize(320, 160);
    graphArea->addWidget(m_equalizerGraph);
    // The graph takes the height left over by the bar and the fixed 34-pixel strip below it.
    column->addWidget(m_eqBackgroundGradientView, 1);

    m_eqControlContainerView = named(new CVNMacUIView(view), "eqControlContainerView", loc("Filter Values"));
    m_eqControlContainerView->setFixedHeight(34);
    column->addWidget(m_eqControlContainerView);

    // Without a frame of its own: it is placed, and sized to the graph, by its contents.
    m_addFilterPopover =
        named(new QWidget(view, Qt::Popup | Qt::FramelessWindowHint), "addFilterPopover", loc("Add Filter"));
    auto* popoverLayout = new QVBoxLayout(m_addFilterPopover);
    // presentAddFilterPopoverFromRect reads these margins back when it limits the height of the
    // list.
    popoverLayout->setContentsMargins(1, 1, 1, 1);

    // The view is the context object, so these connections end when it is destroyed. The lambdas
    // hold a plain this and rely on that.
    QObject::connect(m_presetsButton, &QPushButton::clicked, view, [this] { presetsButtonPressed(); });
    QObject::connect(m_addPresetButton, &QPushButton::clicked, view, [this] { presetAddButtonPressed(); });
    QObject::connect(m_savePresetButton, &QPushButton::clicked, view, [this] { presetSaveButtonPressed(); });
    QObject::connect(m_eqBypassedButton, &QPushButton::clicked, view, [this] { eqBypassedButtonPressed(); });
    return view;
}

void MacEqualizerViewController::loadView() {
    // Has to come first, since everything below uses the widgets created in makeView.
    MacAudioBaseViewController::loadView();
    m_addPresetButton->setFlat(true); // borderless
    m_eqBackgroundGradientView->setGradientWithColors(AppColors::velloraPlaybackGradientColors());
    auto* helper = m_equalizerGraph->helper();
    helper->setDelegate(this);
    helper->setGraphEdgeInsets(QMarginsF(22, 14, 14, 14), false);
    QFont font(QStringLiteral("HelveticaNeue-Light"));
    font.setPointSizeF(10);
    helper->setGraphTextFont(font);
    m_equalizerGraph->setControlManager(m_controlManager);
    m_presetTextField->setText(QStringLiteral("%1:").arg(loc("Preset")));
    CVNViewEnhancements::addAutoLayoutSubview(m_eqControlContainerView, m_eqControlViewController->view());
    m_eqControlViewController->setControlManagerDelegate(this);
    m_addFilterPopover->layout()->addWidget(m_popoverViewController->view());
    // The block is stored in the popover's controller, which this object owns, so a strong
    // reference in it would form a cycle and keep both alive. The weak one tells whether this
    // object still exists before it is used.
    const std::weak_ptr<platform::Object> weak = shared_from_this();
    m_popoverViewController->setSelectionBlock([weak, this](int type) {
        if (weak.lock())
            equalizerFilterAdd(type);
    });
    logPositionWhenShown(m_equalizerGraph);
    logPositionWhenShown(m_eqBypassedButton);
    logPositionWhenShown(m_addFilterPopover);
    logPositionWhenShown(m_eqControlViewController->frequencyValueTextField());
    // Comes last because it fills the finished widgets, including from a controller that was set
    // before the view was loaded.
    setupUI();
}

// Moves the pane to another equalizer, or to none when null is passed. Setting the same controller
// again returns at once, so the observers are not registered twice and the selected name is not
// reset.
void MacEqualizerViewController::setEqualizerController(const std::shared_ptr<EqualizerController>& controller) {
    if (controller == m_equalizerController)
        return;
    m_bypassToken.reset();
    // The observers are registered on the old controller, so they have to be removed while the
    // member still points to it.
    if (m_equalizerController)
        m_kvoManager->removeAllKvosForObject(m_equalizerController.get());
    m_equalizerController = controller;
    // shared_from_this needs an object already held by a shared pointer, so this method cannot be
    // called from the constructor.
    const std::weak_ptr<MacEqualizerViewController> weak =
        std::static_pointer_cast<MacEqualizerViewController>(shared_from_this());
    if (controller) {
        // Runs at registration and on each change of the basis preset, so the presets window shows
        // the list that the basis belongs to.
        m_kvoManager->addKvoWithObject(controller, shared_from_this(), QStringLiteral("equalizerPresetBasis"),
                                       kInitialAndNew, CVNKeyValueObserverBlockMethodMainAsync, nullptr,
                                       [weak](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                                              const platform::KeyValueChange&) {
                                           if (const auto me = weak.lock())
                                               me->presetsChooserViewController()->switchToListForPresetsBasis();
                                       });
        // One block serves both keys, because setupPresetLabels reads the preset text and the save
        // state afresh each time.
        m_kvoManager->addKvoWithObject(
            controller, shared_from_this(),
            QStringList{QStringLiteral("equalizerPresetAsString"), QStringLiteral("equalizerPresetSaveEnabled")},
            kInitialAndNew, CVNKeyValueObserverBlockMethodMainAsync, nullptr,
            [weak](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                   const platform::KeyValueChange&) {
                if (const auto me = weak.lock())
                    me->setupPresetLabels();
            });
        m_bypassToken = platform::NotificationCenter::defaultCenter().addObserver(
            CVNEqualizerBypassChangedNotification, controller, [weak](const platform::Notification&) {
                // The widgets are updated from the main queue, not inside the poster's call. This
                // object may go away in between, so the weak reference is locked only when the
                // queued block runs.
                platform::DispatchQueue::main()->async([weak] {
                    if (const auto me = weak.lock())
                        me->equalizerBypassChangeNotification();
                });
            });
    }
    // Kept in a member because the graph may not exist yet; setupUI hands it over once the view is
    // loaded.
    m_graphSource = controller ? CVNEqualizerControllerGraphSource::create(controller) : nullptr;
    if (m_equalizerGraph)
        m_equalizerGraph->helper()->setDataSource(m_graphSource);
    m_controlManager->setDataSource(controller);
    setupUI();
}

// Called after a change of controller and again from loadView; whichever comes second finds both
// the controller and the graph. The part above the graph check needs no widgets of this view, the
// part below it does. The name goes back to the "nothing selected" prompt, since a selection made
// under the previous controller no longer applies.
void MacEqualizerViewController::setupUI() {
    updateControlName(nullptr);
    m_popoverViewController->setDataSource(m_equalizerController);
    m_eqControlViewController->setEqualizerController(m_equalizerController);
    if (!m_equalizerGraph)
        return;
    m_equalizerGraph->helper()->setDataSource(m_graphSource);
    m_eqGraphTitleLabel->setText(m_equalizerController ? m_equalizerController->title() : QString());
    m_controlManager->controlsWillAppear();
    m_equalizerGraph->invalidateGrid();
    setupEqBypassedButton();
    setupPresetLabels();
    setupAddFilterEnabled();
    logFilters();
}

// The observer can call this before the view is loaded, hence the check on the label. Without a
// controller the name is empty and Save is disabled.
void MacEqualizerViewController::setupPresetLabels() {
    if (!m_presetNameLabel)
        return;
    const auto c = m_equalizerController;
    m_presetNameLabel->setText(c ? c->equalizerPresetAsString() : QString());
    m_savePresetButton->setEnabled(c && c->equalizerPresetSaveEnabled());
}

// A null control stands for no selection and gives the prompt to select or add a filter. The text
// is kept in the member even while there is no label to show it.
void MacEqualizerViewController::updateControlName(CVNMacEqualizerControl* control) {
    m_controlName =
        control ? control->nameString() : locTable("EqualizerControlNotSelected", "Select or Add an equalizer filter.");
    if (m_controlNameLabel)
        m_controlNameLabel->setText(m_controlName);
}

// The title names what a press will do, not the present state: a bypassed equalizer reads
// "Activate", an active one or a missing controller reads "Bypass".
void MacEqualizerViewController::setupEqBypassedButton() {
    m_eqBypassedButtonTitle =
        m_equalizerController && m_equalizerController->equalizerBypassed() ? loc("Activate") : loc("Bypass");
    // Repeated calls with an unchanged state write nothing to the trace. The accessible name has
    // to follow the text, as makeView gave the button a fixed one.
    if (m_eqBypassedButton && m_eqBypassedButton->text() != m_eqBypassedButtonTitle) {
        m_eqBypassedButton->setText(m_eqBypassedButtonTitle);
        m_eqBypassedButton->setAccessibleName(m_eqBypassedButtonTitle);
        CVNTrace(QStringLiteral("Equalizer %1 bypass button reads %2")
                   .arg(m_equalizerController ? m_equalizerController->title() : QString(), m_eqBypassedButtonTitle));
    }
}

// Only flips the controller's flag. The button text and the graph follow when the controller's
// bypass notification arrives, so a change made elsewhere updates them the same way.
void MacEqualizerViewController::eqBypassedButtonPressed() {
    if (m_equalizerController)
        m_equalizerController->setEqualizerBypassed(!m_equalizerController->equalizerBypassed());
}

void MacEqualizerViewController::equalizerBypassChangeNotification() {
    setupEqBypassedButton();
    equalizerGraphSetNeedsDisplay();
    // The usage event is added only if the equalizer is active by the time this runs, so switching
    // it to bypassed is not counted. The hook may be unset and is tested before the call.
    if (m_equalizerController && !m_equalizerController->equalizerBypassed())
        if (const auto& addEvent = AppServices::onlineHooks().usageStatsAddEvent)
            addEvent(QStringLiteral("CVNEqualizerRootVC.bypassButtonPressed"), {});
}

// ----- presets

MacEqualizerPresetsWindowController& MacEqualizerViewController::presetsWindowController() {
    return MacEqualizerPresetsWindowController::sharedEqPresetsWindowController();
}

std::shared_ptr<MacEqualizerPresetsChooserViewController> MacEqualizerViewController::presetsChooserViewController() {
    return presetsWindowController().presetsChooserVC();
}

// The presets window is shared between equalizers, so its chooser is pointed at this pane's
// controller each time before it is shown. Otherwise it could still list the presets for the
// equalizer that used it last.
void MacEqualizerViewController::showPresets() {
    const auto chooser = presetsChooserViewController();
    chooser->setEqualizerController(m_equalizerController);
    presetsWindowController().showWindow();
    CVNLog(QStringLiteral("Showing the equalizer presets for %1")
               .arg(m_equalizerController ? m_equalizerController->title() : QString()));
    chooser->switchToListForPresetsBasis();
}

void MacEqualizerViewController::addPreset() {
    if (!m_equalizerController)
        return;
    const auto chooser = presetsChooserViewController();
    chooser->setEqualizerController(m_equalizerController);
    // Set before the preset is created, so that whatever reacts to the new preset during the call
    // already finds the flag raised. The failure path below lowers it again.
    chooser->setAddedPreset(true);
    platform::Error error;
    if (m_equalizerController->equalizerCreateUserDefinedPresetFromCurrentFiltersError(&error)) {
        chooser->setUserDefined(true, true);
        showPresets();
        chooser->switchToListForPresetsBasis();
        return;
    }
    chooser->setAddedPreset(false);
    PRPAlertView::showWithTitle(loc("Cannot Add Preset"), reasonOf(error), loc("OK"));
}

// Works in two passes: the first, with precheck set, reports a refusal before the user is asked
// anything, and the second runs only after OK. Without a basis preset there is nothing to
// overwrite.
void MacEqualizerViewController::presetSaveButtonPressed() {
    if (!m_equalizerController || !m_equalizerController->equalizerPresetBasis())
        return;
    if (!updatePresetWithCurrentFiltersPrecheck(true))
        return;
    const std::weak_ptr<platform::Object> weak = shared_from_this();
    PRPAlertView::showWithTitle(
        loc("Update Preset"),
        loc("Overwrite preset '%@' filter values?")
            .replace(QStringLiteral("%@"), m_equalizerController->equalizerPresetBasisLocalizedName()),
        QStringLiteral("Cancel"), nullptr, QStringLiteral("OK"), [weak, this](PRPAlertView&) {
            if (weak.lock())
                updatePresetWithCurrentFiltersPrecheck(false);
        });
}

// Hands the precheck flag on to the controller. In both passes a refusal shows the controller's
// reason and returns false; without a controller it returns false and shows no alert.
bool MacEqualizerViewController::updatePresetWithCurrentFiltersPrecheck(bool precheck) {
    if (!m_equalizerController)
        return false;
    platform::Error error;
    if (m_equalizerController->equalizerUpdatePresetBasisFromCurrentFiltersError(&error, precheck))
        return true;
    PRPAlertView::showWithTitle(loc("Cannot Update Preset"), reasonOf(error), loc("OK"));
    return false;
}

// ----- adding filters

bool MacEqualizerViewController::addFilterPopoverShown() const {
    return m_addFilterPopover && m_addFilterPopover->isVisible();
}

// Both the equalizer's filters and the manager's controls have to be below the maximum. With a
// maximum of 9, a list of 8 filters and 9 controls still gives false.
bool MacEqualizerViewController::canAddFilter() const {
    return m_equalizerController &&
           m_equalizerController->equalizerFilters().size() <
               m_equalizerController->equalizerMaximumNumberOfFilters() &&
           m_controlManager->equalizerControls().size() < m_equalizerController->equalizerMaximumNumberOfFilters();
}

// Also closes an open popover when the limit is reached, so no type can be picked that would not
// fit. The add button is null-checked because it belongs to another view controller.
void MacEqualizerViewController::setupAddFilterEnabled() {
    const bool can = canAddFilter();
    if (QPushButton* add = m_eqControlViewController->addFilterButton())
        add->setEnabled(can);
    if (!can && addFilterPopoverShown())
        m_addFilterPopover->hide();
}

// The point is turned into a frequency and a gain now and kept until a type is picked. The popover
// is anchored to a 2 by 2 rectangle around it: a tap at (100, 50) gives x from 99 to 101 and y
// from 49 to 51.
void MacEqualizerViewController::equalizerGraphDoubleTapAtPoint(QPointF point) {
    if (!canAddFilter())
        return;
    const auto* helper = m_equalizerGraph->helper();
    m_addFilterFrequency = helper->frequencyForPoint(point.x());
    m_addFilterGain = helper->gainForPoint(point.y());
    presentAddFilterPopoverFromRect(QRectF(point.x() - 1, point.y() - 1, 2, 2), m_equalizerGraph);
}

void MacEqualizerViewController::equalizerControlAddFromRect(const QRectF& rect, QWidget* view) {
    // No point on the graph was chosen here, so the frequency is set to -1, a value no real
    // frequency has. It also replaces the one left by an earlier double tap.
    m_addFilterFrequency = -1;
    presentAddFilterPopoverFromRect(rect, view);
}

void MacEqualizerViewController::presentAddFilterPopoverFromRect(const QRectF& rect, QWidget* view) {
    if (!m_addFilterPopover || !view)
        return;
    // A second request while the list is open closes it, so the add button works as a toggle.
    if (m_addFilterPopover->isVisible()) {
        m_addFilterPopover->hide();
        return;
    }
    // Nine filters fill the render table: a tenth type would be offered and silently not added.
    if (!canAddFilter())
        return;
    // Next to the rectangle on its right (maximum-x) side, no taller than the graph and within its height, kept
    // on the screen.
    const QMargins frame = m_addFilterPopover->layout()->contentsMargins();
    // With a graph 300 high and margins of 1 at top and bottom, the list may be 298 high. The
    // limit has to be set before adjustSize, because the popover's height is used below to centre
    // it.
    m_popoverViewController->setHeightLimit(
        m_equalizerGraph ? double(m_equalizerGraph->height() - frame.top() - frame.bottom()) : 0);
    m_popoverViewController->update();
    m_addFilterPopover->adjustSize();
    // Starts 4 pixels right of the rectangle and is centred on it vertically. For a tap at (100,
    // 50) and a popover 200 high this is (105, -50) in the view, before the clamping below.
    QPoint at =
        view->mapToGlobal(QPoint(int(rect.right()) + 4, int(rect.center().y()) - m_addFilterPopover->height() / 2));
    if (m_equalizerGraph && m_equalizerGraph->isVisible()) {
        const QRect graph(m_equalizerGraph->mapToGlobal(QPoint(0, 0)), m_equalizerGraph->size());
        // QRect's bottom is top + height - 1, hence the + 1: a graph from 100 with height 300 lets
        // a popover 200 high start between 100 and 200. The inner max keeps the upper bound from
        // falling below the lower one, which std::clamp does not allow; a popover taller than the
        // graph then starts at the graph's top.
        at.setY(
            std::clamp(at.y(), graph.top(), std::max(graph.top(), graph.bottom() + 1 - m_addFilterPopover->height())));
    }
    // Done after the clamping to the graph, so the screen has the last word where the two
    // disagree. Horizontally only the right edge is limited.
    if (const QScreen* screen = view->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::min(at.x(), area.right() - m_addFilterPopover->width()));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - m_addFilterPopover->height())));
    }
    m_addFilterPopover->move(at);
    m_addFilterPopover->show();
    CVNTrace(QStringLiteral("The add-filter list offers %1 types").arg(m_popoverViewController->filterTypes().size()));
}

void MacEqualizerViewController::equalizerFilterAdd(int type) {
    if (m_addFilterPopover)
        m_addFilterPopover->hide();
    // Goes through the control manager, not straight to the equalizer controller, with the place
    // stored when the popover was opened.
    m_controlManager->equalizerControlAddWithType(type, m_addFilterFrequency, m_addFilterGain);
}

// Passes the type and place to the equalizer controller, which holds the filter list; without one
// nothing is added.
void MacEqualizerViewController::equalizerControlAddWithType(int type, double frequency, double gain) {
    if (m_equalizerController)
        m_equalizerController->equalizerFilterAdd(type, frequency, gain);
}

// ----- controls

void MacEqualizerViewController::equalizerGraphSetNeedsDisplay() {
    if (m_equalizerGraph)
        m_equalizerGraph->update();
}

// A changed list can reach or leave the filter limit and bring controls that have no place yet in
// the stacking and tab order, so both are worked out again before the repaint.
void MacEqualizerViewController::equalizerListDidChange() {
    setupAddFilterEnabled();
    setupEqualizerControlsViewOrder();
    equalizerGraphSetNeedsDisplay();
    logFilters();
}

void MacEqualizerViewController::logFilters() {
    if (!m_equalizerController)
        return;
    QStringList parts;
    // A filter at 1000 Hz with a gain of -3.5 and a bandwidth of 250 is written as its type
    // followed by "1000.0 Hz -3.50 dB 250.00 Hz wide".
    for (const auto& f : m_equalizerController->equalizerFilters())
        parts.append(QStringLiteral("%1 %2 Hz %3 dB %4 Hz wide")
                         .arg(CVNEqualizerFilterTypeObject::typeToString(f->type()))
                         .arg(f->frequency(), 0, 'f', 1)
                         .arg(f->gain(), 0, 'f', 2)
                         .arg(f->bandwidthHz(), 0, 'f', 2));
    CVNTrace(QStringLiteral("Equalizer %1 holds %2 filters: %3")
               .arg(m_equalizerController->title())
               .arg(parts.size())
               .arg(parts.join(QStringLiteral(", "))));
}

CVNMacEqualizerControl*
MacEqualizerViewController::equalizerControlWithFilter(const std::shared_ptr<CVNEqualizerFilter>& filter) {
    return CVNMacEqualizerControl::equalizerControlWithFilter(filter);
}

void MacEqualizerViewController::equalizerControlSetup(CVNMacEqualizerControl* control) {
    const auto& h = control->helper();
    h->setHorizontalLineImage(art("line_eq_bw_horizontal"));
    h->setVerticalLineImage(art("line_eq_bw_vertical"));
    h->setGainAreaColor(QColor::fromRgbF(0.76f, 0.51f, 0.12f, 1.0f));
    h->setSideHandleGap(6.0);
    h->setBandwidthHandlePosition(2);
    h->setCenterHandleHighlightedImage(art("handle_eq_pressed"));
    h->setCenterHandleNormalImage(art("handle_eq_enabled"));
    h->setCenterHandleBypassedImage(art("handle_eq_disabled"));
    h->setCenterHandleSelectedImage(art("handle_eq_selected"));
    h->setCenterHandleBypassedSelectedImage(art("handle_eq_bypassed"));
    h->setSideHandleHighlightedImage(art("handle_eq_bw_right_pressed"));
    h->setSideHandleImage(art("handle_eq_bw_right"));
    // Comes after the setters above, so that the control takes up the images just given to its
    // helper.
    control->eqControlHelperUpdateImages();
    logPositionWhenShown(control->centerHandle());
}

void MacEqualizerViewController::equalizerControlAddToView(CVNMacEqualizerControl* control, bool animated) {
    if (!control || !m_equalizerGraph)
        return;
    // Qt hides a widget when its parent is set, so show is needed below. The control covers the
    // whole graph, and its layout is done between the two, once it has its size and before it
    // becomes visible.
    control->setParent(m_equalizerGraph);
    control->setGeometry(m_equalizerGraph->rect());
    control->equalizerControlLayoutAnimated(false);
    control->show();
    if (animated)
        control->setAlpha(1, true);
}

void MacEqualizerViewController::equalizerControlRemoveFromSuperview(CVNMacEqualizerControl* control, bool,
                                                                     std::function<void()> completion) {
    // Removed at once: the fading copy would outlive a filter list that changes again under it.
    if (control) {
        // The observers have to come off while the control still exists, because
        // followSelectedValues reaches them through the control's values.
        if (control == m_followedControl)
            followSelectedValues(nullptr);
        control->hide();
        control->setParent(nullptr);
        // Deletion waits for the event loop, as the removal may have been started by an event the
        // control is still handling.
        control->deleteLater();
    }
    // Called even when the control is null, so a caller waiting for the end of the removal can go
    // on.
    if (completion)
        completion();
}

void MacEqualizerViewController::equalizerControlBringToFront(CVNMacEqualizerControl* control) {
    if (control)
        control->raise();
}

void MacEqualizerViewController::setupEqualizerControlsViewOrder() {
    if (!m_equalizerGraph)
        return;
    // The controls lie above every other part of the graph, in the manager's order; the keys go from the bypass
    // button through the controls to the add-filter button.
    QWidget* previous = m_eqBypassedButton;
    for (CVNMacEqualizerControl* control : m_controlManager->equalizerControls()) {
        if (!control)
            continue;
        // Raising them one after another leaves the last control of the list on top.
        control->raise();
        // setTabOrder links one pair at a time, so the links have to be made in sequence: with two
        // controls, bypass button to first handle, first to second, second to add-filter button.
        if (previous && control->centerHandle())
            QWidget::setTabOrder(previous, control->centerHandle());
        previous = control->centerHandle();
    }
    if (previous && m_eqControlViewController->addFilterButton())
        QWidget::setTabOrder(previous, m_eqControlViewController->addFilterButton());
}

// A null control brings back the prompt in the name label and ends the following of values.
void MacEqualizerViewController::equalizerControlWasSelected(CVNMacEqualizerControl* control) {
    m_eqControlViewController->setControl(control);
    updateControlName(control);
    followSelectedValues(control);
}

// At most one control is followed at a time. The old observers are found through the previous
// control's values, so they are removed before the member is replaced; passing null only stops.
void MacEqualizerViewController::followSelectedValues(CVNMacEqualizerControl* control) {
    if (m_followedControl)
        m_kvoManager->removeAllKvosForObject(m_followedControl->values().get());
    m_followedControl = control;
    if (!control)
        return;
    const std::weak_ptr<MacEqualizerViewController> weak =
        std::static_pointer_cast<MacEqualizerViewController>(shared_from_this());
    // The selected filter's name follows its bypass; its values are logged so a run can be followed, once the
    // event that changed them has ended.
    m_kvoManager->addKvoWithObject(
        control->values(), shared_from_this(),
        QStringList{QStringLiteral("nameString"), QStringLiteral("frequency"), QStringLiteral("param2Value"),
                    QStringLiteral("param3Value")},
        platform::KeyValueObservingOptionNew, CVNKeyValueObserverBlockMethodQueueAsync, nullptr,
        [weak](const platform::ObjectPtr&, const QString& keyPath, const platform::ObjectPtr&,
               const platform::KeyValueChange&) {
            // The block runs later, when the selection may have changed or gone. It therefore
            // reads the control followed at that moment, not the one it was registered for.
            const auto me = weak.lock();
            if (!me || !me->m_followedControl)
                return;
            // A change of name updates the label; the other three keys share one log line with the
            // filter's current values.
            if (keyPath == QLatin1String("nameString"))
                me->updateControlName(me->m_followedControl);
            else if (const auto f = me->m_followedControl->filter())
                CVNLog(QStringLiteral("Equalizer %1 filter %2 at %3 Hz, %4 dB")
                           .arg(me->m_equalizerController ? me->m_equalizerController->title() : QString())
                           .arg(CVNEqualizerFilterTypeObject::typeToString(f->type()))
                           .arg(f->frequency(), 0, 'f', 1)
                           .arg(f->gain(), 0, 'f', 2));
        });
}

// Only asks the equalizer controller to remove the filter and leaves the control itself alone; the
// widget is taken away in equalizerControlRemoveFromSuperview.
void MacEqualizerViewController::equalizerControlDelete(CVNMacEqualizerControl* control) {
    const auto filter = control ? control->helper()->filter() : nullptr;
    if (m_equalizerController && filter)
        m_equalizerController->equalizerFilterRemove(filter);
}

// Null until the view has been loaded, so callers have to check the result.
CVNEqualizerGraphHelper* MacEqualizerViewController::equalizerGraphHelper() {
    return m_equalizerGraph ? m_equalizerGraph->helper() : nullptr;
}
