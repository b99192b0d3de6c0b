#pragma once

#include "ui/library/CVNLibraryCells.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <functional>
#include <memory>

class CVNMediaItemLocalData;
class CVNTreeController;
class CVNTreeNode;
class QMimeData;

// What the library's two lists ask their owner when a drag starts or something is dragged over them.
class CVNLibraryDragAndDrop {
public:
    virtual ~CVNLibraryDragAndDrop() = default;
    // Starts a drag of the selected rows (the owner keeps its drag state for the drag's length).
    virtual void startDragFromView(QAbstractItemView* view, Qt::DropActions supported) = 0;
    // The operation (0 refuse, 1 copy, 16 move) for a drop at the position of the view's viewport.
    virtual uint32_t validateDropOnView(QAbstractItemView* view, const QMimeData* mime, const QObject* source,
                                        uint32_t mask, const QPoint& position) = 0;
    virtual bool acceptDropOnView(QAbstractItemView* view, const QMimeData* mime, const QObject* source, uint32_t mask,
                                  const QPoint& position) = 0;
};

// The platform's operation mask of a drag from the actions it offers (copy 1, link 4 as generic, move 16).
uint32_t dragOperationMaskFromActions(Qt::DropActions actions);
// The same while the user holds keys: the copy key (Ctrl) leaves copy alone, as the platform's own drags do.
uint32_t dragOperationMaskFromActions(Qt::DropActions actions, Qt::KeyboardModifiers modifiers);
Qt::DropAction dropActionForOperation(uint32_t operation);

// Drops go through the owner's rules, not the model's; drags start through the owner.
template <class View> class CVNLibraryDropView : public View {
public:
    using View::View;
    CVNLibraryDragAndDrop* dragAndDrop = nullptr;

protected:
    void startDrag(Qt::DropActions supported) override {
        if (dragAndDrop)
            dragAndDrop->startDragFromView(this, supported);
    }
    void dragEnterEvent(QDragEnterEvent* event) override { answer(event); }
    void dragMoveEvent(QDragMoveEvent* event) override {
        View::dragMoveEvent(event); // the drop indicator
        answer(event);
    }
    void dropEvent(QDropEvent* event) override {
        const uint32_t mask = dragOperationMaskFromActions(event->possibleActions(), event->modifiers());
        if (dragAndDrop && dragAndDrop->acceptDropOnView(this, event->mimeData(), event->source(), mask,
                                                         event->position().toPoint())) {
            event->setDropAction(event->source() ? event->dropAction() : Qt::CopyAction);
            event->accept();
        } else {
            event->ignore();
        }
        this->stopAutoScroll();
        this->setState(QAbstractItemView::NoState);
        this->viewport()->update();
    }

private:
    void answer(QDragMoveEvent* event) {
        const uint32_t mask = dragOperationMaskFromActions(event->possibleActions(), event->modifiers());
        const uint32_t op = dragAndDrop ? dragAndDrop->validateDropOnView(this, event->mimeData(), event->source(),
                                                                          mask, event->position().toPoint())
                                        : 0;
        if (op == 0) {
            event->ignore();
            return;
        }
        event->setDropAction(dropActionForOperation(op));
        event->accept();
    }
};

using CVNLibrarySongTableView = CVNLibraryDropView<CVNMacTableView>;
using CVNLibraryOutlineView = CVNLibraryDropView<CVNMacOutlineView>;

// The playlist outline's rows over the tree controller's arranged nodes. Each new arrangement resets it.
class CVNPlaylistOutlineModel : public QAbstractItemModel {
public:
    explicit CVNPlaylistOutlineModel(std::shared_ptr<CVNTreeController> controller, QObject* parent = nullptr);
    CVNTreeNode* nodeForIndex(const QModelIndex& index) const;
    QModelIndex indexForNode(const CVNTreeNode* node) const;
    // Called before and after the controller arranges anew.
    void beginArrangement() { beginResetModel(); }
    void endArrangement() { endResetModel(); }
    // The rename of a playlist in place.
    std::function<void(CVNTreeNode*, const QString&)> renamePlaylist;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    QStringList mimeTypes() const override;

private:
    std::shared_ptr<CVNTreeController> m_controller;
};

// The song table's rows over the displayed list the pane keeps. Rows are handed to the view in pages, and a
// cell reads its song only when the view asks for it, so a long list shows at once.
class CVNSongTableModel : public QAbstractTableModel {
public:
    using SongPtr = std::shared_ptr<CVNMediaItemLocalData>;
    static constexpr int kPageSize = 1000;
    explicit CVNSongTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    void setSongs(const QList<SongPtr>* songs, bool ascending);
    // The same list (as many songs, most of them those of `before`) in another order: the rows move, not reset, so
    // the selection, the current row and an open editor follow their songs (a song no longer listed lets its go).
    // False, with nothing changed, when the lists differ in length.
    bool rearrange(const QList<SongPtr>& before, bool ascending);
    const SongPtr& songAt(int row) const { return (*m_songs)[row]; }
    int songCount() const { return m_songs ? int(m_songs->size()) : 0; }
    // Hands the view the rows up to this one.
    void fetchThrough(int row);
    std::function<bool()> editingDisabled;
    std::function<void()> songEdited;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    QStringList mimeTypes() const override;

    // The text a cell shows (formatted durations, dates and numbers).
    static QString displayText(const CVNMediaItemLocalData& song, int column);

private:
    const QList<SongPtr>* m_songs = nullptr;
    mutable QHash<QString, QIcon> m_icons; // by image name
    int m_fetched = 0;
    bool m_ascending = true;
};
