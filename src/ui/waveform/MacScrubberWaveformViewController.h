#pragma once

#include "ui/waveform/MacBaseWaveformViewController.h"

#include <QPointer>

class CVNMacGradientView;
#include <QLabel>

// The whole current song fitted to the width of the pane, with the playhead, loop and mark handles over it, the
// current and remaining time beside it and the loop points as texts.
class MacScrubberWaveformViewController : public MacBaseWaveformViewController {
    VELLORA_OBJECT(MacScrubberWaveformViewController)
public:
    static constexpr double kDrawingMargin = 25;

    QWidget* makeView() override;
    void loadView() override;

    QLabel* currentTimeTextField() const { return m_currentTime; }
    QLabel* remainingTimeTextField() const { return m_remainingTime; }
    QLabel* loopATextField() const { return m_loopA; }
    QLabel* loopBTextField() const { return m_loopB; }

    void updateLoopTextFieldsForEnabledState(bool enabled);
    void updateCurrentPositionViews();
    void mediaItemCurrentPositionChangedTo(double seconds) override;
    void updateDisplayForMild(const platform::ObjectPtr& mild, int32_t importState, float progress) override;
    void updateForMildChange() override;

    double drawingWidth() override;
    QSizeF contentSizeForView(const QWidget*) override;
    void refreshDataSourceForAllViews(bool) override;
    void updateFitDataToBounds(bool) override { refreshDataSourceForAllViews(true); }
    void updateCenterOffset(double offset, bool animated) override;

protected:
    QString paneName() const override { return QStringLiteral("Whole-song waveform"); }

private:
    QPointer<CVNMacGradientView> m_gradientView;
    QPointer<QLabel> m_currentTime, m_remainingTime, m_loopA, m_loopB;
};
