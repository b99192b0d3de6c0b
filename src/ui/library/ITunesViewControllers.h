#pragma once

#include "media-library/CVNIMediaQuery.h"
#include "ui/library/ITunesBaseViewController.h"

#include <QHash>

class CVNIMediaPlaylist;

// The playlists tab's top row.
class ITunesPlaylistRoot : public platform::Object {
    VELLORA_OBJECT(ITunesPlaylistRoot)
public:
    qint64 persistentID() const { return 0; }
    qint64 parentPersistentID() const { return 0; }
    QString name() const;
};

// The framework's queries over the given library (the shared queries read the shared library).
namespace ITunesQueries {
CVNIMediaQueryPtr songs(const std::shared_ptr<CVNIMediaLibrary>& library);
CVNIMediaQueryPtr playlists(const std::shared_ptr<CVNIMediaLibrary>& library);
CVNIMediaQueryPtr albums(const std::shared_ptr<CVNIMediaLibrary>& library);
CVNIMediaQueryPtr artists(const std::shared_ptr<CVNIMediaLibrary>& library);
QString unknownAlbum();
QString unknownArtist();
// The album, or "Unknown Album"; the artist, or "Unknown Artist".
QString albumOrUnknown(const std::shared_ptr<CVNIMediaItem>& item);
QString artistOrUnknown(const std::shared_ptr<CVNIMediaItem>& item);
} // namespace ITunesQueries

// Every song of the music library.
class ITunesSongsViewController : public ITunesBaseViewController {
    VELLORA_OBJECT(ITunesSongsViewController)
public:
    ObjectList itemsForItemsArray(const ITunesLibraryAccess& access, const platform::ObjectPtr& source) override;
    bool hasSourceList() const override { return false; }
    QString defaultSortKey() const override { return QStringLiteral("title"); }
    QString defaultSortSelector() const override { return QStringLiteral("localizedCaseInsensitiveCompare:"); }
    std::optional<platform::Predicate> filterPredicateTemplate() const override;
    QString playlistName() const override;
};

// The music application's playlists in their folder tree under one root.
class ITunesPlaylistsViewController : public ITunesBaseViewController {
    VELLORA_OBJECT(ITunesPlaylistsViewController)
public:
    ObjectList itemsForItemsArray(const ITunesLibraryAccess& access, const platform::ObjectPtr& source) override;
    ITunesTreeNodeList itemsForSourceListItemsArray(const ITunesLibraryAccess& access) override;
    QString defaultSortKey() const override { return QStringLiteral("index"); }
    std::optional<platform::Predicate> filterPredicateTemplate() const override;
    QString playlistName() const override;
    bool sourceListItemIsEqualTo(const platform::ObjectPtr& a, const platform::ObjectPtr& b) const override;
    QImage sourceListImage(const platform::ObjectPtr& object, bool topLevel) const override;
    bool sourceListIsGroupItem(const platform::ObjectPtr& object) const override;
    void refreshSourceList() override;
    bool didFirstExpansion() const { return m_didFirstExpansion; }

    // The folder tree of the playlists in library order, under the one root.
    static ITunesTreeNodeList playlistTree(const QList<std::shared_ptr<CVNIMediaPlaylist>>& playlists);
    static void addChildPlaylist(const std::shared_ptr<CVNIMediaPlaylist>& playlist,
                                 const std::shared_ptr<CVNIMediaPlaylist>& parent, ITunesTreeNodeList& top);
    static ITunesTreeNode* treeNodeForPlaylist(const std::shared_ptr<CVNIMediaPlaylist>& playlist,
                                               const ITunesTreeNodeList& top);

    void encodeRestorableStateWithCoder(QVariantMap& coder) const;
    void restoreStateWithCoder(const QVariantMap& coder);

protected:
    void sourceListArranged() override;

private:
    bool m_didFirstExpansion = false;
};

// The albums and artists tabs filter their source list, not the items.
class ITunesCollectionsViewController : public ITunesBaseViewController {
    VELLORA_OBJECT(ITunesCollectionsViewController)
public:
    ObjectList itemsForItemsArray(const ITunesLibraryAccess& access, const platform::ObjectPtr& source) override;
    QString defaultSortKey() const override { return QStringLiteral("trackNumber"); }
    void updateFilter(const QString& text) override;
    QString filterString() const;
    void setFilterString(const QString& text);
    QImage sourceListImage(const platform::ObjectPtr& object, bool topLevel) const override;

protected:
    void sourceListArranged() override;

private:
    mutable QHash<const platform::Object*, QImage> m_thumbnails; // main thread
    // Set on the main thread, read by the loads on the shared queue.
    mutable std::mutex m_filterLock;
    QString m_filterString;
};

class ITunesAlbumsViewController : public ITunesCollectionsViewController {
    VELLORA_OBJECT(ITunesAlbumsViewController)
public:
    ITunesTreeNodeList itemsForSourceListItemsArray(const ITunesLibraryAccess& access) override;
    QString playlistName() const override;
    bool sourceListItemIsEqualTo(const platform::ObjectPtr& a, const platform::ObjectPtr& b) const override;
    QString sourceListTitle(const platform::ObjectPtr& object, bool topLevel) const override;
    QString sourceListSubtitle(const platform::ObjectPtr& object, bool topLevel) const override;
    // The albums sorted by album and then artist, those that match the filter text (none: all).
    static ITunesTreeNodeList albumNodes(const CVNIMediaCollectionArray& collections, const QString& filter);

    void encodeRestorableStateWithCoder(QVariantMap& coder) const;
    void restoreStateWithCoder(const QVariantMap& coder);
};

class ITunesArtistsViewController : public ITunesCollectionsViewController {
    VELLORA_OBJECT(ITunesArtistsViewController)
public:
    ITunesTreeNodeList itemsForSourceListItemsArray(const ITunesLibraryAccess& access) override;
    QString playlistName() const override;
    bool sourceListItemIsEqualTo(const platform::ObjectPtr& a, const platform::ObjectPtr& b) const override;
    QString sourceListTitle(const platform::ObjectPtr& object, bool topLevel) const override;
    void setSelectedSourceListItem(const platform::ObjectPtr& item) override;
    // The artists sorted by artist, each with one child per run of songs on one album.
    static ITunesTreeNodeList artistNodes(const CVNIMediaCollectionArray& collections, const QString& filter);
    QString restoreAlbumString() const { return m_restoreAlbumString; }
    void setRestoreAlbumString(const QString& album) { m_restoreAlbumString = album; }

    void encodeRestorableStateWithCoder(QVariantMap& coder) const;
    void restoreStateWithCoder(const QVariantMap& coder);

private:
    QString m_restoreAlbumString;
};
