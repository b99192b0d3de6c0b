#pragma once

#include "ui/waveform/MacWaveformControl.h"
#include "ui/waveform/VelloraLineSliderDrawing.h"
#include "utilities/CVNKeyValueObserver.h"

#include <memory>
#include <optional>

// The handle of one mark on the waveform: it follows the mark's type (the handle's shape and colours) and its
// short label (the text on the handle) as they change, on the main thread.
class MacAudioMarkLineSliderCell : public MacWaveformMarkCell {
    Q_OBJECT
public:
    MacAudioMarkLineSliderCell();
    ~MacAudioMarkLineSliderCell() override;

    // Makes the marks interface's cell the one the waveform control uses.
    static void install();

    void setAudioMark(const platform::ObjectPtr& mark) override;
    void setAudioMarkType(int type);
    // The type last seen; none before the first delivery.
    std::optional<int> audioMarkType() const { return m_audioMarkType; }
    std::shared_ptr<const VelloraLineSliderExtraDrawingData> extraDrawingData() const { return m_extraDrawingData; }

    void drawSliderWithContext(QPainter& painter, const QRectF& handleRect, const QRectF& lineRect, double handleWidth,
                               double lineWidth) override;

private:
    void doSetAudioMark(const platform::ObjectPtr& mark);
    void setShortLabel(const QString& label);

    std::optional<int> m_audioMarkType;
    std::shared_ptr<const VelloraLineSliderExtraDrawingData> m_extraDrawingData;
    std::shared_ptr<platform::Object> m_observer = std::make_shared<platform::Object>();
    CVNKeyValueObserver::Ptr m_markTypeKvo, m_markShortLabelKvo;
};
