#pragma once

#include "ui/toolkit/CVNDrawFunctions.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPalette>
#include <QRectF>
#include <QSizeF>
#include <QString>

// Image insets in the order top, left, bottom, right (points).
struct CVNEdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const CVNEdgeInsets&) const = default;
};

#define CVN_CELL_PROPERTY(Type, name, setter)                                                                          \
public:                                                                                                                \
    const Type& name() const { return m_##name; }                                                                      \
    void setter(const Type& value) { m_##name = value; }                                                               \
                                                                                                                       \
private:                                                                                                               \
    Type m_##name {}

// The drawing half of a styled button: per visual state (off, on, mixed; each plain or pressed) a stored image or a
// drawing function for the bezel and for the image. It never draws a system bezel.
class CVNNSButtonCell {
public:
    enum State { MixedState = -1, OffState = 0, OnState = 1 };

    CVN_CELL_PROPERTY(QImage, defaultBezelImage, setDefaultBezelImage);
    CVN_CELL_PROPERTY(QImage, onBezelImage, setOnBezelImage);
    CVN_CELL_PROPERTY(QImage, mixedBezelImage, setMixedBezelImage);
    CVN_CELL_PROPERTY(QImage, highlightedBezelImage, setHighlightedBezelImage);
    CVN_CELL_PROPERTY(QImage, highlightedOnBezelImage, setHighlightedOnBezelImage);
    CVN_CELL_PROPERTY(QImage, highlightedMixedBezelImage, setHighlightedMixedBezelImage);
    CVN_CELL_PROPERTY(CVNBezelDrawFunction, defaultBezelDrawFunction, setDefaultBezelDrawFunction);
    CVN_CELL_PROPERTY(CVNBezelDrawFunction, onBezelDrawFunction, setOnBezelDrawFunction);
    CVN_CELL_PROPERTY(CVNBezelDrawFunction, mixedBezelDrawFunction, setMixedBezelDrawFunction);
    CVN_CELL_PROPERTY(CVNBezelDrawFunction, highlightedBezelDrawFunction, setHighlightedBezelDrawFunction);
    CVN_CELL_PROPERTY(CVNBezelDrawFunction, highlightedOnBezelDrawFunction, setHighlightedOnBezelDrawFunction);
    CVN_CELL_PROPERTY(CVNBezelDrawFunction, highlightedMixedBezelDrawFunction, setHighlightedMixedBezelDrawFunction);
    CVN_CELL_PROPERTY(bool, enableDrawingOfBezelOnState, setEnableDrawingOfBezelOnState);
    CVN_CELL_PROPERTY(bool, enableDrawingOfBezelOnAsHighlighted, setEnableDrawingOfBezelOnAsHighlighted);
    CVN_CELL_PROPERTY(bool, drawDisabledAsHighlighted, setDrawDisabledAsHighlighted);
    CVN_CELL_PROPERTY(QImage, onImage, setOnImage);
    CVN_CELL_PROPERTY(QImage, mixedImage, setMixedImage);
    CVN_CELL_PROPERTY(QImage, highlightedOnImage, setHighlightedOnImage);
    CVN_CELL_PROPERTY(QImage, highlightedMixedImage, setHighlightedMixedImage);
    CVN_CELL_PROPERTY(CVNImageDrawFunction, defaultImageDrawFunction, setDefaultImageDrawFunction);
    CVN_CELL_PROPERTY(CVNImageDrawFunction, highlightedImageDrawFunction, setHighlightedImageDrawFunction);
    CVN_CELL_PROPERTY(CVNImageDrawFunction, highlightedOnImageDrawFunction, setHighlightedOnImageDrawFunction);
    CVN_CELL_PROPERTY(CVNImageDrawFunction, highlightedMixedImageDrawFunction, setHighlightedMixedImageDrawFunction);
    CVN_CELL_PROPERTY(CVNImageDrawFunction, onImageDrawFunction, setOnImageDrawFunction);
    CVN_CELL_PROPERTY(CVNImageDrawFunction, mixedImageDrawFunction, setMixedImageDrawFunction);
    CVN_CELL_PROPERTY(QColor, defaultImageColor, setDefaultImageColor);
    CVN_CELL_PROPERTY(QColor, enabledImageColor, setEnabledImageColor);
    CVN_CELL_PROPERTY(QSizeF, imageSize, setImageSize);
    CVN_CELL_PROPERTY(CVNEdgeInsets, imageEdgeInsets, setImageEdgeInsets);
    CVN_CELL_PROPERTY(bool, useCircularFocusRing, setUseCircularFocusRing);
    CVN_CELL_PROPERTY(double, focusRingCornerRadius, setFocusRingCornerRadius);
    CVN_CELL_PROPERTY(bool, logFrameSizesDuringDrawing, setLogFrameSizesDuringDrawing);
    CVN_CELL_PROPERTY(bool, showDropMenuTriangle, setShowDropMenuTriangle);
    // The standard cell state the drawing reads.
    CVN_CELL_PROPERTY(QImage, image, setImage);
    CVN_CELL_PROPERTY(QImage, alternateImage, setAlternateImage);
    CVN_CELL_PROPERTY(int, state, setState);
    CVN_CELL_PROPERTY(bool, isHighlighted, setHighlighted);

public:
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }

    // The image for the current state; the function for it goes to the out-parameter (may be null).
    QImage imageForCurrentState(CVNImageDrawFunction* function) const;
    QImage bezelImageForCurrentState(CVNBezelDrawFunction* function) const;

    double imageAlpha() const;
    double bezelAlpha() const;
    // The colour handed to an image function in the current state.
    QColor imageColorForCurrentState() const;
    // The rectangle an image function receives for the frame (the control's bounds stand in for an empty frame).
    QRectF imageFunctionRect(const QRectF& frame, const QRectF& controlBounds) const;
    QRectF insetRect(const QRectF& frame) const;

    void drawImage(QPainter& painter, const QRectF& frame, const QRectF& controlBounds) const;
    void drawBezel(QPainter& painter, const QRectF& frame) const;
    // Draws the title 3 points higher, in the control text colour or the disabled one; returns its rectangle.
    QRectF drawTitle(QPainter& painter, const QString& title, const QRectF& frame, const QPalette& palette) const;
    QColor titleColor(const QPalette& palette) const;
    QPainterPath focusRingMask(const QRectF& frame) const;
    static void drawTriangle(QPainter& painter, const QRectF& rect, const QColor& color);

    // The default bezel becomes a drawing of nothing.
    void configureAsBorderless();

private:
    bool hasPressedLook() const { return m_isHighlighted || (!m_enabled && m_drawDisabledAsHighlighted); }
    bool m_enabled = true;
};

// The search button of a filter field: a 12 x 12 circle in grey 0.5 with its upper half filled.
QImage configureWithFilterSearchFieldImage();
