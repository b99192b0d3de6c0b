#pragma once

#include "platform/foundation/Object.h"
#include "ui/waveform/VelloraLineSliderDrawing.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <memory>

class CVNBindingManager;
class MacLineSliderCell;
class QPainter;

// Whoever draws a cell: asked to redraw it when its look changes.
class MacLineSliderCellProtocol {
public:
    virtual ~MacLineSliderCellProtocol() = default;
    virtual void macLineSliderCellNeedsRedraw(MacLineSliderCell* cell) = 0;
};

// One draggable handle of the waveform control: a value in seconds within a range, a handle shape and a
// full-height line at the value. Its three values follow bound properties; a drag writes the bound property
// (inside the owner's perform block) and the cell follows when the change comes back. Main thread only.
class MacLineSliderCell : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void(MacLineSliderCell* sender)>;

    MacLineSliderCell();
    ~MacLineSliderCell() override;

    double currentValue() const { return m_currentValue; }
    void setCurrentValue(double value);
    double minValue() const { return m_minValue; }
    void setMinValue(double value);
    double maxValue() const { return m_maxValue; }
    void setMaxValue(double value);
    // A nil from a binding for one of the three values is 0.
    void setValueForKey(const QVariant& value, const QString& key);

    // Limits the value to the range (the minimum wins when the bounds cross) and writes it.
    void moveToValue(double value);
    void doSetCurrentValue(double value);

    bool bind(const QString& binding, const platform::ObjectPtr& object, const QString& keyPath,
              const QVariantMap& options = {});
    bool unbind(const QString& binding);
    QVariantMap infoForBinding(const QString& binding) const;

    int32_t handleType() const { return m_handleType; }
    void setHandleType(int32_t type);
    QSizeF handleSize() const { return m_handleSize; }
    void setHandleSize(const QSizeF& size) { m_handleSize = size; }
    QPointF handlePosition() const { return m_handlePosition; }
    void setHandlePosition(const QPointF& anchor) { m_handlePosition = anchor; }

    QRectF handleRect() const { return m_handleRect; }
    QRectF lineRect() const { return m_lineRect; }
    QRectF dirtyAreaRect() const { return m_dirtyAreaRect; }
    void setHandleRect(const QRectF& rect);
    void setLineRect(const QRectF& rect);
    // The new dirty area, or a null rectangle when neither changed.
    QRectF setHandleRectAndLineRect(const QRectF& handle, const QRectF& line);

    double strokeWidthHandleNormal() const { return m_strokeWidthHandleNormal; }
    double strokeWidthHandleHighlighted() const { return m_strokeWidthHandleHighlighted; }
    double strokeWidthLineNormal() const { return m_strokeWidthLineNormal; }
    double strokeWidthLineHighlighted() const { return m_strokeWidthLineHighlighted; }
    void setStrokeWidthHandleNormal(double w) { m_strokeWidthHandleNormal = w; }
    void setStrokeWidthHandleHighlighted(double w) { m_strokeWidthHandleHighlighted = w; }
    void setStrokeWidthLineNormal(double w) { m_strokeWidthLineNormal = w; }
    void setStrokeWidthLineHighlighted(double w) { m_strokeWidthLineHighlighted = w; }

    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted) { m_highlighted = highlighted; }
    bool isContinuous() const { return m_continuous; }
    void setContinuous(bool continuous) { m_continuous = continuous; }
    platform::ObjectPtr representedObject() const { return m_representedObject.lock(); }
    void setRepresentedObject(const platform::ObjectPtr& object) { m_representedObject = object; }
    void setAction(Action action) { m_action = std::move(action); }
    MacLineSliderCellProtocol* delegate() const { return m_delegate; }
    void setDelegate(MacLineSliderCellProtocol* delegate) { m_delegate = delegate; }

    void drawSlider(QPainter& painter);
    // Where a subclass hands its label to the handle drawing.
    virtual void drawSliderWithContext(QPainter& painter, const QRectF& handleRect, const QRectF& lineRect,
                                       double handleWidth, double lineWidth);

signals:
    void currentValueChanged(double value);

protected:
    VelloraLineSliderDrawing::DrawBlock m_drawHandleBlock;
    VelloraLineSliderDrawing::DrawBlock m_drawLineBlock;

private:
    double m_currentValue = 0, m_minValue = 0, m_maxValue = 0;
    int32_t m_handleType = 0;
    QSizeF m_handleSize;
    QPointF m_handlePosition;
    QRectF m_handleRect, m_lineRect, m_dirtyAreaRect;
    double m_strokeWidthHandleNormal = 1.5, m_strokeWidthHandleHighlighted = 2.5;
    double m_strokeWidthLineNormal = 1.0, m_strokeWidthLineHighlighted = 1.5;
    bool m_highlighted = false, m_continuous = false;
    std::weak_ptr<platform::Object> m_representedObject;
    Action m_action;
    MacLineSliderCellProtocol* m_delegate = nullptr;
    std::shared_ptr<CVNBindingManager> m_bindingManager;
};
