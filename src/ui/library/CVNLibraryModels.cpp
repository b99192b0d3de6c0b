/*
 * Adapts the playlist tree and the displayed song list to Qt's item views, and translates drag
 * actions to and from the operation numbers the drop rules use. An outline index carries a pointer
 * to a tree node, so each new arrangement must be enclosed in a model reset. The song model reads
 * a list it does not own and reveals it in pages, so its row count can be lower than its song
 * count. A rename in the outline goes to a callback, while the song table writes to the song
 * itself and then tells its owner. CVNLibraryRules decides what may be edited or dragged.
 */
#include "ui/library/CVNLibraryModels.h"

#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/Log.h"
#include "ui/library/CVNLibraryRules.h"
#include "ui/library/CVNPasteboardItems.h"
#include "ui/library/CVNSortIndexControllers.h"
#include "ui/toolkit/CVNDrawing.h"

#include <QDateTime>
#include <QFont>
#include <QIcon>
#include <QLocale>
#include <QPixmap>

using namespace CVNLibraryRules;

// Tests each action on its own, so copy and move offered together give 1 + 16 = 17. No action
// gives 0.
uint32_t dragOperationMaskFromActions(Qt::DropActions actions) {
    uint32_t mask = 0;
    if (actions & Qt::CopyAction)
        mask |= kDragCopy;
    if (actions & Qt::LinkAction)
        mask |= kDragGeneric;
    if (actions & Qt::MoveAction)
        mask |= kDragMove;
    return mask;
}

// With Ctrl held, an offer of 17 shrinks to 1, the exact value isCopyOnly tests for. A drag that
// offers no copy keeps its mask: 16 stays 16.
uint32_t dragOperationMaskFromActions(Qt::DropActions actions, Qt::KeyboardModifiers modifiers) {
    const uint32_t mask = dragOperationMaskFromActions(actions);
    if ((modifiers & Qt::ControlModifier) && (mask & kDragCopy))
        return kDragCopy;
    return mask;
}

// Expects a single operation, not a mask: 17 matches no case and ends as IgnoreAction, as do 0 and
// the generic 4.
Qt::DropAction dropActionForOperation(uint32_t operation) {
    switch (operation) {
    case kDragMove:
        return Qt::MoveAction;
    case kDragCopy:
        return Qt::CopyAction;
    default:
        return Qt::IgnoreAction;
    }
}

namespace {

// Null both for a missing node and for a node that represents something other than a playlist, so
// callers have to expect it.
std::shared_ptr<CVNMediaPlaylist> playlistOf(const CVNTreeNode* node) {
    return node ? std::dynamic_pointer_cast<CVNMediaPlaylist>(node->representedObject()) : nullptr;
}

// The conversion goes through QPixmap, which needs a running GUI application and belongs on its
// main thread.
QIcon iconFromImage(const QImage& image) {
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

} // namespace

// ----- outline

CVNPlaylistOutlineModel::CVNPlaylistOutlineModel(std::shared_ptr<CVNTreeController> controller, QObject* parent)
    : QAbstractItemModel(parent), m_controller(std::move(controller)) {}

// The invalid index stands for the hidden root, so the top rows are the children of arrangedRoot.
// The pointer in a valid index is used as it is and must belong to the current arrangement; the
// reset around a new arrangement drops the old indexes for that reason.
CVNTreeNode* CVNPlaylistOutlineModel::nodeForIndex(const QModelIndex& index) const {
    return index.isValid() ? static_cast<CVNTreeNode*>(index.internalPointer()) : m_controller->arrangedRoot();
}

// Inverse of nodeForIndex. A node without a parent is the root and maps back to the invalid index;
// a real index for it would put an extra level above the top rows.
QModelIndex CVNPlaylistOutlineModel::indexForNode(const CVNTreeNode* node) const {
    if (!node || !node->parentNode())
        return {};
    return createIndex(node->indexInParent(), 0, const_cast<CVNTreeNode*>(node));
}

QModelIndex CVNPlaylistOutlineModel::index(int row, int column, const QModelIndex& parent) const {
    CVNTreeNode* node = nodeForIndex(parent);
    // The negative test comes before the cast to size_t, which would turn -1 into a huge number.
    if (!node || row < 0 || column != 0 || size_t(row) >= node->childNodes().size())
        return {};
    return createIndex(row, 0, node->childNodes()[size_t(row)].get());
}

QModelIndex CVNPlaylistOutlineModel::parent(const QModelIndex& child) const {
    if (!child.isValid())
        return {};
    // For a top row the parent node is the root, which indexForNode turns into the invalid index,
    // and that ends the view's climb.
    return indexForNode(nodeForIndex(child)->parentNode());
}

int CVNPlaylistOutlineModel::rowCount(const QModelIndex& parent) const {
    // Children hang from column 0 alone, the usual convention for Qt trees.
    if (parent.column() > 0)
        return 0;
    CVNTreeNode* node = nodeForIndex(parent);
    return node ? int(node->childNodes().size()) : 0;
}

QVariant CVNPlaylistOutlineModel::data(const QModelIndex& index, int role) const {
    const auto playlist = playlistOf(nodeForIndex(index));
    // An invalid index has resolved to the root by now, so validity is tested as well, in case the
    // root represents a playlist.
    if (!index.isValid() || !playlist)
        return {};
    const int type = playlist->playlistTypeAsEnum();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // The group rows are the program's own, stored under fixed names; the music application's group is shown
        // in this platform's words.
        if (rulesForPlaylistType(type).groupRow && playlist->name() == QLatin1String("iTunes"))
            return QObject::tr("Music Library");
        return playlist->name();
    // The stored name, even where the display shows a substitute, so the substitute cannot be
    // saved as the name.
    case Qt::EditRole:
        return playlist->name();
    case Qt::DecorationRole:
        return iconFromImage(CVNImageForCVNMediaPlaylist::imageForPlaylistType(type));
    case Qt::FontRole:
        if (rulesForPlaylistType(type).groupRow) {
            QFont font;
            font.setBold(true);
            font.setCapitalization(QFont::AllUppercase);
            font.setPointSizeF(font.pointSizeF() * 0.85);
            return font;
        }
        return {};
    default:
        return {};
    }
}

// Blanks around the name are cut before it is passed on, and a name of blanks alone is refused.
// The model stores nothing itself: it calls renamePlaylist and then has the view read the name
// again from the playlist.
bool CVNPlaylistOutlineModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || value.toString().trimmed().isEmpty())
        return false;
    if (renamePlaylist)
        renamePlaylist(nodeForIndex(index), value.toString().trimmed());
    emit dataChanged(index, index);
    return true;
}

// Drops stay enabled on every row, and on the empty area through the invalid index, because
// CVNLibraryDropView asks its owner about each position. A node without a playlist lacks
// ItemIsEnabled and so cannot be selected.
Qt::ItemFlags CVNPlaylistOutlineModel::flags(const QModelIndex& index) const {
    const auto playlist = playlistOf(nodeForIndex(index));
    if (!index.isValid() || !playlist)
        return Qt::ItemIsDropEnabled;
    const auto rules = rulesForPlaylistType(playlist->playlistTypeAsEnum());
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
    if (rules.selectable)
        f |= Qt::ItemIsSelectable;
    if (rules.renamable)
        f |= Qt::ItemIsEditable;
    if (rules.draggable)
        f |= Qt::ItemIsDragEnabled;
    return f;
}

QStringList CVNPlaylistOutlineModel::mimeTypes() const {
    return {kCVNPasteboardTypePersistentID, kCVNPasteboardTypePlaylist, kCVNPasteboardTypeURL};
}

// ----- song table

void CVNSongTableModel::setSongs(const QList<SongPtr>* songs, bool ascending) {
    // Keeps the pointer, not a copy, so the list has to outlive its use here. Paging starts over:
    // 2500 songs show 1000 rows at first, 300 songs show all 300, and a null list shows none.
    beginResetModel();
    m_songs = songs;
    m_ascending = ascending;
    m_fetched = std::min(songCount(), kPageSize);
    endResetModel();
}

// Expects the new order to be in the list m_songs points to already. The old order comes in as
// `before`, because it alone tells which song a persistent index meant.
bool CVNSongTableModel::rearrange(const QList<SongPtr>& before, bool ascending) {
    if (!m_songs || before.size() != m_songs->size())
        return false;
    // A kept row may land anywhere: every row is handed over first, as rows added at the end of the old order.
    if (!persistentIndexList().isEmpty())
        fetchThrough(songCount() - 1);
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Read after the signal, because views and selection models may create persistent indexes
    // while they handle it, and those have to move too.
    const QModelIndexList from = persistentIndexList();
    // Only the songs of kept rows are looked for: one pass over the new order, whatever the list's length.
    QHash<const CVNMediaItemLocalData*, int> rowOf;
    rowOf.reserve(from.size());
    for (const QModelIndex& index : from)
        if (index.row() < before.size())
            rowOf.insert(before[index.row()].get(), -1);
    // An entry of -1 means not found yet. If the song of old row 4 now stands at row 9, its entry
    // goes from -1 to 9 and the kept index follows it there.
    for (int row = 0; row < songCount() && !rowOf.isEmpty(); ++row) {
        auto found = rowOf.find((*m_songs)[row].get());
        if (found != rowOf.end() && *found < 0)
            *found = row; // a song listed twice keeps its first place
    }
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from) {
        const int row = index.row() < before.size() ? rowOf.value(before[index.row()].get(), -1) : -1;
        // An invalid target makes Qt drop the persistent index, as happens for a song gone from
        // the list. One is appended for each source, since Qt pairs the two lists by position.
        to.append(row < 0 || row >= m_fetched ? QModelIndex() : createIndex(row, index.column()));
    }
    changePersistentIndexList(from, to);
    m_ascending = ascending;
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    return true;
}

// Grows the row count and never shrinks it. With 1000 rows fetched, asking for row 1500 announces
// rows 1000 to 1500 and leaves a count of 1501; a row past the end is cut to the song count.
void CVNSongTableModel::fetchThrough(int row) {
    const int wanted = std::min(songCount(), row + 1);
    if (wanted <= m_fetched)
        return;
    beginInsertRows({}, m_fetched, wanted - 1);
    m_fetched = wanted;
    endInsertRows();
}

int CVNSongTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_fetched;
}

int CVNSongTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

bool CVNSongTableModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && m_fetched < songCount();
}

void CVNSongTableModel::fetchMore(const QModelIndex& parent) {
    // The argument is a row, not a count, hence the - 1: with 1000 fetched it asks for row 1999,
    // which makes 2000.
    if (!parent.isValid())
        fetchThrough(m_fetched + kPageSize - 1);
}

QString CVNSongTableModel::displayText(const CVNMediaItemLocalData& song, int column) {
    const QVariant value = song.valueForKey(columnKey(column));
    switch (column) {
    case 2: {
        // Rounds before splitting, so 59.6 reads 1:00 and not 0:60, and 125.6 reads 2:06. There is
        // no hour part: 3600 reads 60:00.
        const qint64 seconds = qint64(value.toDouble() + 0.5);
        return seconds <= 0 ? QString()
                            : QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    case 5: {
        // Every record is stamped when it is made; it counts as played once the player has taken it (and noted
        // where it stood).
        if (platform::isNilOrNull(song.valueForKey(QStringLiteral("lastPlayedPosition"))))
            return {};
        const QDateTime date = value.toDateTime();
        return date.isValid() ? QLocale().toString(date, QLocale::ShortFormat) : QString();
    }
    case 6:
        return value.toLongLong() > 0 ? QString::number(value.toLongLong()) : QString();
    case 7:
        // One decimal below 100, none from there on: 98.5 stays 98.5 while 128.4 reads 128. Zero
        // leaves the cell blank.
        return value.toDouble() > 0 ? QString::number(value.toDouble(), 'f', value.toDouble() < 100 ? 1 : 0)
                                    : QString();
    default:
        return value.toString();
    }
}

QVariant CVNSongTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= songCount())
        return {};
    const SongPtr& song = songAt(index.row());
    if (!song)
        return {};
    // The number comes from the row, not the song: of 10 songs the first row reads 1 ascending and
    // 10 descending. It counts from songCount, not the fetched rows, so descending numbers hold
    // still as pages arrive.
    if (index.column() == 0) {
        if (role == Qt::DisplayRole)
            return QString::number(rowNumber(index.row(), songCount(), m_ascending));
        if (role == Qt::DecorationRole) {
            // One icon per kind of song, made once: not a pixmap converted for every row drawn.
            const QString name = CVNMediaItemLocalData::iconImageNameForMILDType(song->mildTypeAsEnum());
            // A null image is cached as an empty icon too, so its name is not looked up again.
            auto icon = m_icons.constFind(name);
            if (icon == m_icons.constEnd())
                icon = m_icons.insert(name, iconFromImage(CVNImageEnhancements::imageNamed(name)));
            return *icon;
        }
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return displayText(*song, index.column());
    // The editor gets the raw value: a BPM of 128.4 shows as 128 but is edited as 128.4.
    case Qt::EditRole:
        return song->valueForKey(columnKey(index.column()));
    case Qt::TextAlignmentRole:
        if (index.column() == 2 || index.column() == 6 || index.column() == 7)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::ToolTipRole:
        if (index.column() == 8)
            return song->valueForKey(QStringLiteral("notes"));
        return {};
    default:
        return {};
    }
}

QVariant CVNSongTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return columnTitle(section);
}

bool CVNSongTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Asking flags covers the invalid index, the fixed columns and editingDisabled at once, for
    // writes from code as well as from an editor.
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    const SongPtr& song = songAt(index.row());
    QVariant stored = value;
    if (index.column() == 7) {
        bool ok = false;
        // An emptied editor stores 0, which displayText shows as blank. The clamp below turns 1200
        // into 999 and -5 into 0.
        const double bpm = value.toString().trimmed().isEmpty() ? 0 : value.toDouble(&ok);
        if (!ok && !value.toString().trimmed().isEmpty())
            return false; // not a number: the old value stays
        stored = std::clamp(bpm, 0.0, 999.0);
    } else if (index.column() == 1 || index.column() == 3 || index.column() == 4) {
        // A song always keeps a name to find it by: an emptied editor leaves the old one.
        const QString text = value.toString().trimmed();
        if (text.isEmpty()) {
            CVNLog(QStringLiteral("Song table refused an empty %1 for row %2")
                       .arg(columnTitle(index.column()))
                       .arg(index.row() + 1));
            return false;
        }
        stored = text;
    }
    // Notes arrive here as typed and, unlike the names, may be emptied.
    song->setValueForKey(stored, columnKey(index.column()));
    emit dataChanged(index, index);
    if (songEdited)
        songEdited();
    return true;
}

Qt::ItemFlags CVNSongTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    const SongPtr& song = songAt(index.row());
    // An unset editingDisabled leaves editing allowed. It is asked anew on each call, so the model
    // keeps no lock state of its own.
    if (song && isColumnEditable(index.column(), song->mildTypeAsEnum()) && !(editingDisabled && editingDisabled()))
        f |= Qt::ItemIsEditable;
    return f;
}

QStringList CVNSongTableModel::mimeTypes() const {
    return {kCVNPasteboardTypePersistentID, kCVNPasteboardTypePlaylist, kCVNPasteboardTypeURL};
}
