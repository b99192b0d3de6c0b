#pragma once

#include "platform/foundation/Object.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>

// One artwork image of an item.
class CVNIMediaItemArtwork : public platform::Object {
    VELLORA_OBJECT(CVNIMediaItemArtwork)
public:
    explicit CVNIMediaItemArtwork(QImage image = {}) : m_artworkImage(std::move(image)) {}

    // The held image, whatever the size asked.
    QImage imageWithSize(const QSizeF&) const { return m_artworkImage; }
    QRectF bounds() const { return {}; }
    QRectF imageCropRect() const { return {}; }

    const QImage& artworkImage() const { return m_artworkImage; }
    void setArtworkImage(const QImage& image) { m_artworkImage = image; }

private:
    QImage m_artworkImage;
};
