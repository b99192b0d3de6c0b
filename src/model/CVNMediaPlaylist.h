#pragma once

#include "model/CVNModelTypes.h"
#include "model/CVNSongListRecord.h"

#include <QVariantMap>

class CVNMediaItemLocalData;
class CVNPersistentIDManager;

// One node of the library's playlist tree: a playlist, folder or group, a fixed song list, or an entry for the
// music library; with a persistent identifier unique among nodes and its ordered songs.
class CVNMediaPlaylist : public CVNSongListRecord {
    VELLORA_OBJECT(CVNMediaPlaylist)

public:
    static inline const QString kEntityName = QStringLiteral("CVNMediaPlaylist");
    // A new node's place: after every sibling until the tree's controller renumbers them.
    static constexpr qint64 kNewSortIndex = 2147483647;

    static std::shared_ptr<CVNMediaPlaylist> createPlaylistOfType(int type, const QString& name,
                                                                  const std::shared_ptr<CVNMediaPlaylist>& parent,
                                                                  const QVariant& suggestedPersistentID,
                                                                  const platform::ManagedObjectContextPtr& context);
    static QString stringForPlaylistType(int type);
    static QString iconImageNameForPlaylistType(int type);
    static int sortOrderForSortOrder(int order, int playlistType);
    static QVariant getUniquePersistentID();
    static bool validPList(const QVariant& dictionary);
    // The registry the nodes reserve their identifiers in (the shared one unless a test sets its own).
    static CVNPersistentIDManager& persistentIDManager();
    static void setPersistentIDManager(CVNPersistentIDManager* manager);

    QString name() const { return stored(QStringLiteral("name")).toString(); }
    void setName(const QVariant& name) { setupName(name); }
    QString nameUpperCase() const { return stored(QStringLiteral("nameUpperCase")).toString(); }
    void setNameUpperCase(const QVariant& name) { setupName(name); }
    void setupName(const QVariant& name);

    QVariant playlistType() const { return stored(QStringLiteral("playlistType")); }
    void setPlaylistType(const QVariant& type);
    int playlistTypeAsEnum() const { return int(integerValue(QStringLiteral("playlistType"))); }
    void setPlaylistTypeAsEnum(int type) { setPlaylistType(type); }
    void updateIsLeafWithPlaylistType(int type);
    QVariant mediaSortOrder() const { return stored(QStringLiteral("mediaSortOrder")); }
    void setMediaSortOrder(const QVariant& order);
    void checkSortOrderForPlaylistType(int type);

    qint64 depth() const { return integerValue(QStringLiteral("depth")); }
    qint64 childrenCount() const { return integerValue(QStringLiteral("childrenCount")); }
    bool isLeaf() const { return boolValue(QStringLiteral("isLeaf")); }
    QVariant persistentID() const { return stored(QStringLiteral("persistentID")); }

    std::shared_ptr<CVNMediaPlaylist> parent() const { return related<CVNMediaPlaylist>(QStringLiteral("parent")); }
    // Refuses the node itself and its descendants, which would cut the subtree off the tree. False when refused.
    bool setParent(const std::shared_ptr<CVNMediaPlaylist>& parent);
    bool isDescendantOf(const CVNMediaPlaylist& node) const;
    void setupDepthWithParent(const std::shared_ptr<CVNMediaPlaylist>& parent);
    void setupDepth() { setupDepthWithParent(parent()); }
    QList<std::shared_ptr<CVNMediaPlaylist>> children() const;
    bool addChildrenObject(const std::shared_ptr<CVNMediaPlaylist>& child);
    void removeChildrenObject(const std::shared_ptr<CVNMediaPlaylist>& child);
    void addChildren(const QList<std::shared_ptr<CVNMediaPlaylist>>& children);
    void removeChildren(const QList<std::shared_ptr<CVNMediaPlaylist>>& children);
    // Replaces the children (the node itself and its ancestors left out); the nodes that leave lose their parent.
    void setChildren(const QList<std::shared_ptr<CVNMediaPlaylist>>& children);
    void updateChildrenCount(qint64 count);

    void getUniquePersistentIDForSuggestedPersistentID(const QVariant& suggested);
    void reserveNewPersistentID();
    bool isITunesList() const;

    // The node's attributes, its songs' identifiers or its children's dictionaries; a list without songs or a folder
    // without entries says so under kPlaylistIsEmptyKey, so that a reader keeps it rather than drop it as a list
    // whose songs were left out (older readers pass the key over and drop it as before).
    static inline const QString kPlaylistIsEmptyKey = QStringLiteral("playlistIsEmpty");
    QVariantMap asDictionaryRecursive(bool recursive) const;
    QVariantMap asDictionary() const { return asDictionaryRecursive(true); }

    void awakeFromFetch() override;
    void prepareForDeletion() override;

private:
    bool persistentIDHeldByAnotherNode() const;
};
