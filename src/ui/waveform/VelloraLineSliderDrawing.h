#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <functional>
#include <memory>

class QPainter;

// The handle types of the waveform control.
enum MacLineSliderHandleType : int32_t {
    MacLineSliderHandleTypePlayhead = 0,
    MacLineSliderHandleTypeLoopA = 1,
    MacLineSliderHandleTypeLoopB = 2,
    MacLineSliderHandleTypeMark = 3,
    MacLineSliderHandleTypeSkipMark = 4,
    MacLineSliderHandleTypeLoopMarkStart = 5,
    MacLineSliderHandleTypeLoopMarkEnd = 6,
    MacLineSliderHandleTypeRepeatPoint = 7,
};

// A label a cell hands to its handle drawing.
class VelloraLineSliderExtraDrawingData {
public:
    static std::shared_ptr<const VelloraLineSliderExtraDrawingData>
    lineSliderDrawingDataWithHandleText(const QString& text, const QFont* font = nullptr,
                                        const QColor& fontColor = QColor(), double verticalOffset = 0,
                                        double horizontalOffset = 0);
    QString handleText;
    std::shared_ptr<QFont> handleFont; // none: Helvetica Neue 12 pt, sized to fit
    QColor handleFontColor;
    double verticalOffset = 0;
    double horizontalOffset = 0;
};

// The shape, the line and the anchor of each handle type. Drawing is in the control's flipped coordinates.
class VelloraLineSliderDrawing {
public:
    using DrawBlock = std::function<void(QPainter& context, const VelloraLineSliderExtraDrawingData* extra,
                                         const QRectF& rect, double strokeWidth)>;

    // Null for a type outside 0 to 7.
    static DrawBlock handleDrawingBlockForType(int type);
    static DrawBlock lineDrawingBlockForType(int type);
    static QPointF handlePositionForType(int type);

    // The outline of a handle and the stroke width it is drawn with (for the tests and the blocks).
    struct Shape {
        QPainterPath path;
        double strokeWidth = 0;
        QColor stroke, fill;
        // The skip mark's arrow, drawn over the ribbon.
        QPainterPath glyph;
        double glyphStrokeWidth = 0;
    };
    static Shape handleShapeForType(int type, const QRectF& rect, double strokeWidth);
    // The x of a type's value line within its line rectangle.
    static double lineXForType(int type, const QRectF& rect);
    static QColor lineColorForType(int type);
};

// A corner from the current point toward `corner`, turning toward `toward`, rounded with `radius`.
void addArcToPoint(QPainterPath& path, const QPointF& corner, const QPointF& toward, double radius);
