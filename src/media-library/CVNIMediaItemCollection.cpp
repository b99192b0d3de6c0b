/*
 * Keeps a shared array of items and derives a representative item, a count and a combined media
 * type from it. The three are computed on first read, through the virtual items() so that a
 * subclass can supply its own array, and then kept in mutable fields.
 */
#include "media-library/CVNIMediaItemCollection.h"

const platform::ClassInfo& CVNIMediaItemCollection::staticClassInfo() {
    using C = CVNIMediaItemCollection;
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<C>(QStringLiteral("CVNIMediaItemCollection"), CVNIMediaEntity::staticClassInfo())
            .computed(QStringLiteral("representativeItem"),
                      [](const C& c) { return platform::toVariant(c.representativeItem()); })
            .computed(QStringLiteral("count"), [](const C& c) { return QVariant::fromValue(c.count()); })
            .computed(QStringLiteral("mediaTypes"), [](const C& c) { return QVariant::fromValue(c.mediaTypes()); })
            .build();
    return info;
}

CVNIMediaItemCollection::CVNIMediaItemCollection(CVNIMediaItemArray items) : m_items(std::move(items)) {}

std::shared_ptr<CVNIMediaItemCollection> CVNIMediaItemCollection::collectionWithItems(CVNIMediaItemArray items) {
    return std::make_shared<CVNIMediaItemCollection>(std::move(items));
}

CVNIMediaItemPtr CVNIMediaItemCollection::representativeItem() const {
    if (m_representativeItem)
        return m_representativeItem;
    const CVNIMediaItemArray list = items();
    if (!list || list->empty())
        return nullptr;
    // Artwork outranks position: with artwork counts 0, 0 and 2 the third item is returned and
    // kept.
    for (const CVNIMediaItemPtr& item : *list) {
        if (item && item->artworkCount() > 0) {
            m_representativeItem = item;
            return item;
        }
    }
    m_representativeItem = list->front();
    return m_representativeItem;
}

quint64 CVNIMediaItemCollection::count() const {
    // Zero doubles as "not computed yet", so an empty or missing array is asked again on the next
    // call.
    if (m_count == 0) {
        const CVNIMediaItemArray list = items();
        m_count = list ? list->size() : 0;
    }
    return m_count;
}

CVNIMediaType CVNIMediaItemCollection::mediaTypes() const {
    if (m_mediaTypes == 0) {
        const CVNIMediaItemArray list = items();
        CVNIMediaType types = 0;
        if (list) {
            // The types are bit flags: items of 1 and 4 give 5, and a null item adds nothing.
            for (const CVNIMediaItemPtr& item : *list)
                types |= item ? item->mediaType() : 0;
        }
        m_mediaTypes = types;
    }
    return m_mediaTypes;
}
