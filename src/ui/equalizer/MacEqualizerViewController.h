/*
 * Declares the equalizer editing pane, a view controller that is also the delegate of its
 * CVNEqualizerControlManager. Requests from the graph and the control manager arrive through the
 * overrides, while button presses enter through the ...ButtonPressed methods. Shared pointers keep
 * the controllers and managers alive; widgets are held in QPointer fields instead, which start
 * null and become null again when Qt destroys the widget. A caller of a widget getter therefore
 * has to allow for null, both before the widgets are made and after they are gone.
 */
#pragma once

#include "ui/equalizer/CVNMacEqualizerGraph.h"
#include "ui/toolkit/CVNMacGradientView.h"
#include <QLabel>
#include <QPushButton>

#include "platform/foundation/NotificationCenter.h"
#include "ui/equalizer/CVNEqualizerControlProtocols.h"
#include "ui/toolkit/MacAudioBaseViewController.h"

#include <QPointer>
#include <memory>

// Forward declarations are enough here because these types appear below just as references,
// parameters and shared_ptr targets, none of which needs the full class. Code that calls into one
// of them must include its header.
class CVNEqualizerControlManager;
class CVNEqualizerControllerGraphSource;
class CVNKVOManager;
class EqualizerController;
class MacEqualizerAddFilterViewController;
class MacEqualizerControlViewController;
class MacEqualizerPresetsChooserViewController;
class MacEqualizerPresetsWindowController;

// The pane that edits one equalizer (music or line input): the response graph with a control per filter, the
// value panel of the selected filter, the add-filter popover, the bypass button and the preset controls. It never
// changes filters itself; every change is a request to the equalizer controller.
class MacEqualizerViewController : public MacAudioBaseViewController, public CVNEqualizerControlManagerDelegate {
public:
    MacEqualizerViewController();
    ~MacEqualizerViewController() override;

    // Returns a copy of the shared pointer, so the caller becomes a co-owner and can go on using
    // the controller after the pane has switched to another one.
    std::shared_ptr<EqualizerController> equalizerController() const { return m_equalizerController; }
    void setEqualizerController(const std::shared_ptr<EqualizerController>& controller);
    // Unlike equalizerController(), this returns a reference to the field itself. It shows a later
    // reassignment and dies with the pane, so copy the pointer if it has to outlive either.
    const std::shared_ptr<CVNEqualizerControlManager>& controlManager() const { return m_controlManager; }
    const std::shared_ptr<MacEqualizerControlViewController>& eqControlViewController() const {
        return m_eqControlViewController;
    }
    const std::shared_ptr<MacEqualizerAddFilterViewController>& popoverViewController() const {
        return m_popoverViewController;
    }
    QWidget* addFilterPopover() const { return m_addFilterPopover; }
    bool addFilterPopoverShown() const;
    double addFilterFrequency() const { return m_addFilterFrequency; }
    double addFilterGain() const { return m_addFilterGain; }
    QString controlName() const { return m_controlName; }
    QString eqBypassedButtonTitle() const { return m_eqBypassedButtonTitle; }

    // This getter and the widget getters after it turn a QPointer into a raw pointer. The tracking
    // ends there: a stored result isn't cleared when the widget is destroyed, so ask again instead
    // of keeping it.
    CVNMacEqualizerGraph* equalizerGraph() const { return m_equalizerGraph; }
    QLabel* eqGraphTitleLabel() const { return m_eqGraphTitleLabel; }
    QPushButton* eqBypassedButton() const { return m_eqBypassedButton; }
    QLabel* presetTextField() const { return m_presetTextField; }
    QLabel* presetNameLabel() const { return m_presetNameLabel; }
    QLabel* controlNameLabel() const { return m_controlNameLabel; }
    QPushButton* presetsButton() const { return m_presetsButton; }
    QPushButton* addPresetButton() const { return m_addPresetButton; }
    QPushButton* savePresetButton() const { return m_savePresetButton; }
    QWidget* eqControlContainerView() const { return m_eqControlContainerView; }

    // Returned by reference, so there is no null for the caller to test, whereas the chooser below
    // comes as a shared pointer. None of the fields in this class holds either of them.
    MacEqualizerPresetsWindowController& presetsWindowController();
    std::shared_ptr<MacEqualizerPresetsChooserViewController> presetsChooserViewController();

    void showPresets();
    void addPreset();
    bool updatePresetWithCurrentFiltersPrecheck(bool precheck);
    void presentAddFilterPopoverFromRect(const QRectF& rect, QWidget* view);
    void equalizerFilterAdd(int type);
    void updateControlName(CVNMacEqualizerControl* control);
    void setupEqBypassedButton();
    void setupUI();
    void setupEqualizerControlsViewOrder();

    void presetsButtonPressed() { showPresets(); }
    void presetAddButtonPressed() { addPreset(); }
    void presetSaveButtonPressed();
    void eqBypassedButtonPressed();

    // CVNEqualizerGraphDelegate.
    void equalizerGraphSetNeedsDisplay() override;
    // CVNEqualizerGraphDelegate isn't named in the base list. The override compiles because a
    // listed base passes these virtuals on, so a change to that inheritance shows up here as a
    // compile error.
    void equalizerGraphDoubleTapAtPoint(QPointF point) override;
    // CVNEqualizerControlManagerDelegate.
    void equalizerListDidChange() override;
    CVNMacEqualizerControl* equalizerControlWithFilter(const std::shared_ptr<CVNEqualizerFilter>& filter) override;
    void equalizerControlSetup(CVNMacEqualizerControl* control) override;
    // Deliberately empty body: this pane does nothing of its own when the manager cleans up a
    // control.
    void equalizerControlCleanup(CVNMacEqualizerControl*) override {}
    void equalizerControlAddToView(CVNMacEqualizerControl* control, bool animated) override;
    // The completion is taken by value, so it can be stored and called after this method has
    // returned, as an animated removal needs.
    void equalizerControlRemoveFromSuperview(CVNMacEqualizerControl* control, bool animated,
                                             std::function<void()> completion) override;
    void equalizerControlBringToFront(CVNMacEqualizerControl* control) override;
    void equalizerControlWasSelected(CVNMacEqualizerControl* control) override;
    void equalizerControlsModeChangedAnimated(bool) override {}
    void equalizerControlDelete(CVNMacEqualizerControl* control) override;
    void equalizerControlAddFromRect(const QRectF& rect, QWidget* view) override;
    // Brings its own frequency and gain, while equalizerFilterAdd takes a type alone.
    void equalizerControlAddWithType(int type, double frequency, double gain) override;
    CVNEqualizerGraphHelper* equalizerGraphHelper() override;

    QWidget* makeView() override;
    void loadView() override;

private:
    void equalizerBypassChangeNotification();
    // Room for another filter: the add button and the double click offer types only then.
    bool canAddFilter() const;
    void setupAddFilterEnabled();
    void setupPresetLabels();
    void logFilters();
    void followSelectedValues(CVNMacEqualizerControl* control);

    // Fields are destroyed in reverse order of declaration. The pane's reference to the equalizer
    // controller is thus released last, after the bypass token, the graph source, the control
    // manager and the KVO manager. Keep it first when adding fields that refer to it.
    std::shared_ptr<EqualizerController> m_equalizerController;
    std::shared_ptr<CVNKVOManager> m_kvoManager;
    std::shared_ptr<CVNEqualizerControlManager> m_controlManager;
    std::shared_ptr<CVNEqualizerControllerGraphSource> m_graphSource;
    std::shared_ptr<MacEqualizerControlViewController> m_eqControlViewController;
    std::shared_ptr<MacEqualizerAddFilterViewController> m_popoverViewController;
    platform::NotificationCenter::TokenPtr m_bypassToken;
    QPointer<QWidget> m_addFilterPopover;
    double m_addFilterFrequency = 0, m_addFilterGain = 0;
    QString m_controlName, m_eqBypassedButtonTitle;
    QPointer<CVNMacGradientView> m_eqBackgroundGradientView;
    QPointer<CVNMacEqualizerGraph> m_equalizerGraph;
    QPointer<QLabel> m_eqGraphTitleLabel, m_presetTextField, m_presetNameLabel, m_controlNameLabel;
    QPointer<QPushButton> m_eqBypassedButton, m_presetsButton, m_addPresetButton, m_savePresetButton;
    QPointer<QWidget> m_eqControlContainerView;
    // A QPointer because the control can be destroyed while it is still stored here; the field
    // then reads as null instead of dangling.
    QPointer<CVNMacEqualizerControl> m_followedControl;
};
