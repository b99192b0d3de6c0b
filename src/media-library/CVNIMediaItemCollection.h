#pragma once

#include "media-library/CVNIMediaEntity.h"
#include "media-library/CVNIMediaItem.h"

#include <memory>
#include <vector>

// An array of items that two calls can share: the same object comes back while it is cached.
using CVNIMediaItemArray = std::shared_ptr<const std::vector<CVNIMediaItemPtr>>;

// A group of items (an album, an artist, a playlist).
class CVNIMediaItemCollection : public CVNIMediaEntity {
    VELLORA_OBJECT(CVNIMediaItemCollection)
public:
    explicit CVNIMediaItemCollection(CVNIMediaItemArray items = {});
    static std::shared_ptr<CVNIMediaItemCollection> collectionWithItems(CVNIMediaItemArray items);

    virtual CVNIMediaItemArray items() const { return m_items; }
    void setItems(CVNIMediaItemArray items) { m_items = std::move(items); }
    // The first item with artwork, else the first item; null without items.
    CVNIMediaItemPtr representativeItem() const;
    void setRepresentativeItem(CVNIMediaItemPtr item) { m_representativeItem = std::move(item); }
    // Computed from the items while the stored value is 0.
    virtual quint64 count() const;
    virtual void setCount(quint64 count) { m_count = count; }
    virtual CVNIMediaType mediaTypes() const;
    virtual void setMediaTypes(CVNIMediaType types) { m_mediaTypes = types; }

private:
    CVNIMediaItemArray m_items;
    mutable CVNIMediaItemPtr m_representativeItem;
    mutable quint64 m_count = 0;
    mutable CVNIMediaType m_mediaTypes = 0;
};
