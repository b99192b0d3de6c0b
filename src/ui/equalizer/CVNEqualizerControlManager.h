#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"
#include "ui/equalizer/CVNEqualizerControlProtocols.h"

#include <QList>
#include <QPointer>
#include <memory>
#include <vector>

class EqualizerController;

// Keeps one on-graph control per filter of an equalizer, in filter-list order, as the equalizer announces its
// list changes; owns the selection; answers the controls' coordinate questions through the graph's helper;
// chooses a frequency for a new filter when the user did not point at one. Views are made, placed and removed
// by its delegate. Main thread.
class CVNEqualizerControlManager : public platform::Object,
                                   public CVNEqualizerControlDelegate,
                                   public CVNEqualizerControlDataSource {
    VELLORA_OBJECT(CVNEqualizerControlManager)

public:
    static std::shared_ptr<CVNEqualizerControlManager> create();
    CVNEqualizerControlManager();
    ~CVNEqualizerControlManager() override;

    std::shared_ptr<EqualizerController> dataSource() const { return m_dataSource.lock(); }
    void setDataSource(const std::shared_ptr<EqualizerController>& dataSource);
    CVNEqualizerControlManagerDelegate* delegate() const { return m_delegate; }
    void setDelegate(CVNEqualizerControlManagerDelegate* delegate) { m_delegate = delegate; }
    // Clears the delegate and takes every control off without animation; the owner calls it before it goes.
    void teardown();

    CVNMacEqualizerControl* selectedControl() const { return m_selected; }
    void setSelectedControl(CVNMacEqualizerControl* control);
    void selectControlNext(bool forward);
    bool selectControlDuringAddRemove() const { return m_selectDuringAddRemove; }
    void setSelectControlDuringAddRemove(bool on) { m_selectDuringAddRemove = on; }
    void setEqualizerControlsMode(int32_t mode, bool animated = false);
    double cursorPositionFrequency() const { return m_cursorFrequency; }
    void setCursorPositionFrequency(double hz);
    double cursorPositionGain() const { return m_cursorGain; }
    void setCursorPositionGain(double db);

    void controlsWillAppear();
    void equalizerControlSetup(CVNMacEqualizerControl* control);
    void equalizerControlCleanup(CVNMacEqualizerControl* control);
    void equalizerControlsBasicAdd(CVNMacEqualizerControl* control, qsizetype index, bool animated);
    CVNMacEqualizerControl* equalizerControlForFilter(const CVNEqualizerFilter* filter) const;
    void equalizerDidAddFilter(const std::shared_ptr<CVNEqualizerFilter>& filter, qsizetype index);
    void equalizerWillRemoveFilter(const std::shared_ptr<CVNEqualizerFilter>& filter, qsizetype index);
    void equalizerDidMoveFilter(const std::shared_ptr<CVNEqualizerFilter>& filter, qsizetype index);
    void equalizerControlsCleanupAnimated(bool animated);
    // The frequency a new filter of the type gets when the user did not point at one.
    double defaultFrequencyForType(int type);

    // CVNEqualizerControlDelegate.
    void equalizerControlSelectAction(CVNMacEqualizerControl* control, bool selected) override;
    void equalizerControlDelete(CVNMacEqualizerControl* control) override;
    void equalizerControlAddWithType(int type, double frequency, double gain) override;

    // CVNEqualizerControlDataSource.
    double equalizerPointForFrequency(double frequency) override;
    double equalizerFrequencyForPoint(double x) override;
    double equalizerPointForGain(double gain) override;
    double equalizerGainForPoint(double y) override;
    double equalizerLengthForResonance(double resonance) override;
    double equalizerResonanceForLength(double length) override;
    int32_t equalizerControlsMode() override { return m_mode; }
    QList<CVNMacEqualizerControl*> equalizerControls() override;

private:
    CVNEqualizerGraphHelper* graphHelper() const;
    double mapped(double (CVNEqualizerGraphHelper::*mapping)(double) const, double value) const;
    void observe(const std::shared_ptr<EqualizerController>& eq);
    void listWillChange(const platform::Notification& n);
    void listDidChange(const platform::Notification& n);
    void insertControl(CVNMacEqualizerControl* control, qsizetype index);
    void removeDeadControls();

    std::weak_ptr<EqualizerController> m_dataSource;
    CVNEqualizerControlManagerDelegate* m_delegate = nullptr;
    QList<QPointer<CVNMacEqualizerControl>> m_controls;
    QPointer<CVNMacEqualizerControl> m_selected;
    int32_t m_mode = 0;
    bool m_selectDuringAddRemove = true;
    double m_cursorFrequency = 0, m_cursorGain = 0;
    std::vector<platform::NotificationCenter::TokenPtr> m_tokens;
};
