#pragma once

#include "ui/toolkit/CVNMacUIView.h"

#include <QImage>

// Shows an image, or its highlighted image, as layer contents at the window's backing scale.
class CVNMacUIImageView : public CVNMacUIView {
    Q_OBJECT
public:
    explicit CVNMacUIImageView(QWidget* parent = nullptr);
    explicit CVNMacUIImageView(const QImage& image, QWidget* parent = nullptr);
    CVNMacUIImageView(const QImage& image, const QImage& highlightedImage, QWidget* parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage& image);
    QImage highlightedImage() const { return m_highlightedImage; }
    void setHighlightedImage(const QImage& image);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    bool firstDraw() const { return m_firstDraw; }

    QImage layerContents() const { return m_contents; }
    // The rectangle of the image shown, by the contents placement; the focus ring follows it.
    QRectF focusRingMaskBounds() const;
    void drawFocusRingMask(QPainter& painter) const;
    // The layer delegate's question when the backing scale changes; always true.
    bool layerShouldInheritContentsScale(double newScale);
    void setupImage();
    void setupImageWithScale(double scale);
    // Called on leaving the superview, so the next draw prepares the contents again.
    void removeFromSuperview();

protected:
    virtual void setupCVNMacUIImageView() {}
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
    void changeEvent(QEvent* event) override;

private:
    QImage shownImage() const { return m_highlighted ? m_highlightedImage : m_image; }
    QRectF placedRect(const QSizeF& imageSize) const;
    QImage m_image;
    QImage m_highlightedImage;
    bool m_highlighted = false;
    bool m_firstDraw = false;
    QImage m_contents;
};
