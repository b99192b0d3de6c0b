/*
 * Publishes a playlist entry's identifier, item and index as named properties. Each is computed by
 * calling the entry's getter, so a read reflects the current item and index.
 */
#include "media-library/CVNIPlaylistMediaItem.h"

const platform::ClassInfo& CVNIPlaylistMediaItem::staticClassInfo() {
    using P = CVNIPlaylistMediaItem;
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<P>(QStringLiteral("CVNIPlaylistMediaItem"), Object::staticClassInfo())
            .computed(QStringLiteral("persistentID"),
                      [](const P& p) {
                          // A missing identifier becomes an invalid QVariant, distinct from an
                          // identifier of 0.
                          const auto id = p.persistentID();
                          return id ? QVariant::fromValue(*id) : QVariant();
                      })
            .computed(QStringLiteral("mediaItem"), [](const P& p) { return platform::toVariant(p.mediaItem()); })
            .computed(QStringLiteral("index"), [](const P& p) { return QVariant::fromValue(p.index()); })
            .build();
    return info;
}
