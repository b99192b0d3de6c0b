/*
 * Describes the artwork class to the object system once and shares that description, with the
 * image as a computed property read from the object on request.
 */
#include "media-library/CVNIMediaItemArtwork.h"

const platform::ClassInfo& CVNIMediaItemArtwork::staticClassInfo() {
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<CVNIMediaItemArtwork>(QStringLiteral("CVNIMediaItemArtwork"),
                                                         Object::staticClassInfo())
            .computed(QStringLiteral("artworkImage"),
                      [](const CVNIMediaItemArtwork& a) {
                          // A null image is handed out as an empty variant.
                          return a.artworkImage().isNull() ? QVariant() : QVariant::fromValue(a.artworkImage());
                      })
            .build();
    return info;
}
