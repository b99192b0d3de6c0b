#pragma once

#include "platform/appkit/Responder.h"
#include "platform/appkit/ViewController.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <memory>

class QPainter;

// A view that puts the view controller owning it into the responder chain, directly behind itself.
class CVNResponderVCView : public QWidget, public appkit::Responder {
    Q_OBJECT
public:
    explicit CVNResponderVCView(QWidget* parent = nullptr);
    ~CVNResponderVCView() override;

    std::shared_ptr<appkit::ViewController> viewController() const { return m_viewController.lock(); }
    void setViewController(const std::shared_ptr<appkit::ViewController>& controller);
    // A subclass answers false to keep the ordinary chain.
    virtual bool needsToAddToResponderChain() const { return true; }
    void setNextResponder(appkit::Responder* responder) override;
    virtual bool isOpaque() const { return true; }

private:
    std::weak_ptr<appkit::ViewController> m_viewController;
};

// Block animation options.
enum : uint64_t {
    CVNViewAnimationOptionCurveEaseIn = 0x10000,
    CVNViewAnimationOptionCurveEaseOut = 0x20000,
};

// Layer contents placements (the layer's contents gravity), as stored in `contentMode`.
enum CVNLayerContentsPlacement : int64_t {
    CVNPlacementScaleAxesIndependently = 0,
    CVNPlacementScaleProportionallyToFit = 1,
    CVNPlacementScaleProportionallyToFill = 2,
    CVNPlacementCenter = 3,
    CVNPlacementTop = 4,
    CVNPlacementTopRight = 5,
    CVNPlacementRight = 6,
    CVNPlacementBottomRight = 7,
    CVNPlacementBottom = 8,
    CVNPlacementBottomLeft = 9,
    CVNPlacementLeft = 10,
    CVNPlacementTopLeft = 11,
};

// The layer-backed, flipped base of the custom views: background colour, alpha, centre, contents placement and
// block animations. Subclasses draw in drawRect; the background colour is painted beneath, as a layer's is.
class CVNMacUIView : public CVNResponderVCView {
    Q_OBJECT
public:
    explicit CVNMacUIView(QWidget* parent = nullptr);
    ~CVNMacUIView() override;

    bool isFlipped() const { return true; }
    bool animateAlphaChanges() const { return m_animateAlphaChanges; }
    void setAnimateAlphaChanges(bool animate) { m_animateAlphaChanges = animate; }
    bool canBeFirstResponder() const { return m_canBeFirstResponder; }
    void setCanBeFirstResponder(bool can);
    bool acceptsFirstResponder() const { return m_canBeFirstResponder; }

    QColor backgroundColor() const { return m_backgroundColor; }
    virtual void setBackgroundColor(const QColor& color);
    // A background taken from the palette at each paint, so that it follows the desktop's scheme; it wins over
    // the fixed colour.
    void setBackgroundColorForPalette(std::function<QColor(const QPalette&)> color);

    int64_t contentMode() const { return m_contentMode; }
    void setContentMode(int64_t mode);
    void setContentMode(int64_t mode, bool animated);

    QPointF center() const;
    void setCenter(const QPointF& center);
    void setCenter(const QPointF& center, bool animated);
    void setFrame(const QRectF& frame, bool animated);
    void setFrameFromCenter(const QPointF& center, const QRectF& bounds, bool animated = false);

    // The model value: the target of a running animation.
    double alpha() const { return m_alpha; }
    // What is on screen now.
    double presentedAlpha() const { return m_presentedAlpha; }
    virtual void setAlpha(double alpha);
    void setAlpha(double alpha, bool animated);

    void setNeedsDisplay() { update(); }
    // Opaque when the background colour is fully opaque.
    bool isOpaque() const override { return m_backgroundColor.isValid() && m_backgroundColor.alphaF() >= 1.0f; }

    static void animateWithDuration(double duration, double delay, uint64_t options, std::function<void()> animations,
                                    std::function<void(bool finished)> completion);
    static void animateWithDuration(double duration, std::function<void()> animations,
                                    std::function<void(bool finished)> completion);
    static void animateWithDuration(double duration, std::function<void()> animations);

protected:
    void paintEvent(QPaintEvent* event) override;
    // Paints the layer (background, gradient) under the view's own drawing.
    virtual void drawLayer(QPainter& painter);
    virtual void drawRect(QPainter& painter, const QRectF& dirtyRect);
    // Shows the alpha on screen.
    void presentAlpha(double alpha);

private:
    void cvnMacUiViewCommonInit();
    bool m_animateAlphaChanges = false;
    bool m_canBeFirstResponder = false;
    QColor m_backgroundColor;
    std::function<QColor(const QPalette&)> m_backgroundColorForPalette;
    int64_t m_contentMode = CVNPlacementScaleAxesIndependently;
    double m_alpha = 1.0;
    double m_presentedAlpha = 1.0;
};
