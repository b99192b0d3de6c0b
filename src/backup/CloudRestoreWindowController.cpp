/*
 * Runs the sheet that browses backups and restores from them. The service's list passes the filter
 * into the outline; each selection change goes through backupDataSelectionChanged, which decides
 * the one open backup (m_backupData), the chosen playlists, their songs and, through
 * updateRestoreButtonState, what the buttons offer. Restoring goes through startRestore, whose
 * progress and result return on the main queue, and m_restoreInProgress bars a second run
 * meanwhile. loadWindow builds the widgets and windowDidLoad must follow it to set their state and
 * connect them. Work queued for later checks m_alive, m_life or the view before it touches the
 * controller.
 */
#include "backup/CloudRestoreWindowController.h"

#include "backup/BackupNotices.h"
#include "backup/VelloraCloudSyncController.h"
#include "model/CVNModelTypes.h"
#include "platform/appkit/Sheet.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/library/CVNLibraryCells.h"
#include "ui/toolkit/CVNNSButtonCell.h"
#include "ui/toolkit/CVNSplitView.h"
#include "ui/toolkit/PRPAlertView.h"
#include "utilities/CVNWidgetEnhancements.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

QString localized(const QString& key) {
    return platform::localizedString(key, {}, QString());
}
QString localizedTable(const QString& key) {
    return platform::localizedString(key, QStringLiteral("Localizable"), key);
}

// Fills the "%@" and "%ld" / "%d" places of a localized format in order.
QString fill(QString format, const QStringList& values) {
    static const QRegularExpression place(QStringLiteral("%(@|ld|d)"));
    for (const QString& value : values) {
        // Each round searches from the start and finds the first place still open: "'%@' and %ld
        // more" with "Home" and "2" becomes "'Home' and 2 more". Surplus values are dropped, and
        // places without a value stay in the text.
        const auto match = place.match(format);
        if (!match.hasMatch())
            break;
        format.replace(match.capturedStart(), match.capturedLength(), value);
    }
    return format;
}

template <class W> W* named(W* widget, const QString& name, const QString& accessible) {
    widget->setObjectName(name);
    widget->setAccessibleName(accessible);
    return widget;
}

constexpr int kFolderType = CVNMediaPlaylistTypeFolder, kGroupType = CVNMediaPlaylistTypeGroup,
              kPlainType = CVNMediaPlaylistTypePlaylist, kAllTunesType = CVNMediaPlaylistTypeAllTunes;

// A null playlist counts as neither, so callers need no check of their own.
bool isFolderOrGroup(const VelloraCloudBackupPlaylistPtr& playlist) {
    return playlist && (playlist->playlistType() == kFolderType || playlist->playlistType() == kGroupType);
}

// The restorable status as the songs table's first column draws it: in the store, importable, or missing.
QImage restorableImage(int type) {
    QImage image(12, 12, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Type 2 is green and 1 orange; every other value falls to red.
    const QColor colour = type == 2 ? QColor(60, 160, 80) : type == 1 ? QColor(230, 150, 30) : QColor(200, 60, 50);
    p.setPen(colour.darker(130));
    p.setBrush(colour);
    p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    return image;
}

} // namespace

namespace cloudrestore {

// The rows of the backups outline: the backups, and under the opened one its playlist tree. A backup's playlists
// are read when it is first opened.
struct OutlineNode {
    // Set on top-level rows only, where playlist is null; rows below have it the other way round.
    // The model's root has neither, which is how load and hasChildren tell it apart.
    VelloraCloudBackupDataPtr backup;
    VelloraCloudBackupPlaylistPtr playlist;
    // Not owning: the parent owns this node through its children list, so it outlives it.
    OutlineNode* parent = nullptr;
    // Held by pointer so that a node keeps its address when the vector grows or is moved; model
    // indexes carry that address as their internal pointer.
    std::vector<std::unique_ptr<OutlineNode>> children;
    // False only for the root and for a backup whose playlists have not been read. Playlist rows
    // are made with their whole subtree and start out true.
    bool loaded = false;
    // Found by a search through the siblings, so it costs time in proportion to their number. The
    // root, or a node not yet in its parent's list, gives 0.
    int row() const {
        if (!parent)
            return 0;
        for (size_t i = 0; i < parent->children.size(); ++i)
            if (parent->children[i].get() == this)
                return int(i);
        return 0;
    }
};

// Serves the node tree to the outline view. The root is a plain member that stands for the invalid
// index; each other index carries its node's address. setBackups replaces the top level as a model
// reset, while load adds one backup's playlists as an insertion, so the rest of the view keeps its
// state.
class OutlineModel : public QAbstractItemModel {
public:
    using QAbstractItemModel::QAbstractItemModel;

    // Keeps the nodes (and the playlists read) of backups that stay.
    void setBackups(const QList<VelloraCloudBackupDataPtr>& backups) {
        // Everything up to endResetModel lies inside the reset, because nodes whose backups have
        // left the list are destroyed when the children are replaced, and indexes to them must be
        // void by then.
        beginResetModel();
        std::vector<std::unique_ptr<OutlineNode>> kept;
        for (const auto& backup : backups) {
            // A backup is matched by its shared pointer, not by its key. Moving the node out
            // leaves a null entry in the old list, which the test for old skips in later rounds; a
            // backup listed twice would get a fresh node the second time.
            std::unique_ptr<OutlineNode> node;
            for (auto& old : m_root.children)
                if (old && old->backup == backup)
                    node = std::move(old);
            if (!node) {
                node = std::make_unique<OutlineNode>();
                node->backup = backup;
            }
            node->parent = &m_root;
            kept.push_back(std::move(node));
        }
        m_root.children = std::move(kept);
        endResetModel();
    }
    // Reads the backup's playlists into its row.
    void load(const QModelIndex& index) {
        OutlineNode* node = nodeOf(index);
        // Does nothing for the root, for playlist rows and for a backup already read, so it can be
        // called on each opening.
        if (!node || !node->backup || node->loaded)
            return;
        const QList<VelloraCloudBackupPlaylistPtr> top = node->backup->backupPlaylists();
        // An insertion must be announced with a valid range before the children change. With no
        // playlists the last row would be -1, so nothing is announced.
        if (!top.isEmpty())
            beginInsertRows(index, 0, int(top.size()) - 1);
        for (const auto& playlist : top)
            addPlaylist(node, playlist);
        // Set before the end of the insertion or the dataChanged below, since a view that asks
        // hasChildren in answer must see the final state. For an empty backup this is what removes
        // the disclosure.
        node->loaded = true;
        if (!top.isEmpty())
            endInsertRows();
        else
            emit dataChanged(index, index);
    }

    OutlineNode* nodeOf(const QModelIndex& index) const {
        // An invalid index means the root. The const_cast is there because load changes nodes it
        // reached through this const method.
        return index.isValid() ? static_cast<OutlineNode*>(index.internalPointer()) : const_cast<OutlineNode*>(&m_root);
    }
    QModelIndex indexOfNode(const OutlineNode* node) const {
        // The root maps back to the invalid index, so parent gives the right answer for a
        // top-level row without a special case.
        return node && node != &m_root ? createIndex(node->row(), 0, const_cast<OutlineNode*>(node)) : QModelIndex();
    }
    // Searches depth first, a parent before its children, and only through nodes already made: a
    // playlist of a backup not read yet is not found and gives an invalid index.
    QModelIndex find(const std::function<bool(const OutlineNode&)>& match) const {
        std::function<const OutlineNode*(const OutlineNode&)> walk = [&](const OutlineNode& n) -> const OutlineNode* {
            for (const auto& child : n.children) {
                if (match(*child))
                    return child.get();
                if (const OutlineNode* found = walk(*child))
                    return found;
            }
            return nullptr;
        };
        return indexOfNode(walk(m_root));
    }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
        const OutlineNode* node = nodeOf(parent);
        if (column != 0 || row < 0 || row >= int(node->children.size()))
            return {};
        return createIndex(row, 0, node->children[size_t(row)].get());
    }
    QModelIndex parent(const QModelIndex& index) const override {
        const OutlineNode* node = nodeOf(index);
        return index.isValid() ? indexOfNode(node->parent) : QModelIndex();
    }
    int rowCount(const QModelIndex& parent = {}) const override { return int(nodeOf(parent)->children.size()); }
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    bool hasChildren(const QModelIndex& parent = {}) const override {
        const OutlineNode* node = nodeOf(parent);
        // A backup not read yet shows its disclosure; the click on it selects the backup (which opens it).
        return !node->children.empty() || (node->backup && !node->loaded);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const OutlineNode* node = nodeOf(index);
        if (!index.isValid())
            return {};
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            // Past the validity check a node has a backup or a playlist, so the playlist can be
            // used without a test when there is no backup.
            return node->backup ? node->backup->backupName() : node->playlist->name();
        case CVNImageAndTextDelegate::kSubtitleRole:
            return node->backup ? node->backup->dateCreatedFormatted() : QVariant();
        case Qt::DecorationRole:
            return node->playlist
                       ? QVariant(CVNImageForCVNMediaPlaylist::imageForPlaylistType(node->playlist->playlistType()))
                       : QVariant();
        case Qt::SizeHintRole:
            // Backup rows are taller because they carry the creation date as a second line.
            return QSize(100, node->backup ? 35 : 20);
        default:
            return {};
        }
    }

private:
    // Builds the subtree under a node that is not yet attached and appends it last, so load
    // announces only the top rows; the rows below become known when the view asks for the children
    // of their parent.
    void addPlaylist(OutlineNode* parent, const VelloraCloudBackupPlaylistPtr& playlist) {
        auto node = std::make_unique<OutlineNode>();
        node->playlist = playlist;
        node->parent = parent;
        node->loaded = true;
        for (const auto& child : playlist->children())
            addPlaylist(node.get(), child);
        parent->children.push_back(std::move(node));
    }
    OutlineNode m_root;
};

// The songs of the selected playlists: restorable status, title, artist, album and when last played.
class SongsModel : public QAbstractTableModel {
public:
    // The order is the order of the table's columns, and ColumnCount, being last, is their number.
    enum Column { Restorable, Title, Artist, Album, LastPlayed, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;

    void setItems(const QList<VelloraCloudBackupItemPtr>& items) {
        beginResetModel();
        m_items = items;
        endResetModel();
    }
    const QList<VelloraCloudBackupItemPtr>& items() const { return m_items; }
    // The status pass has typed more songs.
    void statusChanged() {
        // Only the status column is redrawn; the other columns do not depend on the status pass.
        // An empty table has no last row to name, so nothing is sent.
        if (!m_items.isEmpty())
            emit dataChanged(index(0, Restorable), index(int(m_items.size()) - 1, Restorable));
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_items.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        switch (section) {
        case Title:
            return localized(QStringLiteral("Title"));
        case Artist:
            return localized(QStringLiteral("Artist"));
        case Album:
            return localized(QStringLiteral("Album"));
        case LastPlayed:
            return localized(QStringLiteral("Last Played"));
        default:
            return QString();
        }
    }
    // Serves two readers: DisplayRole gives the text shown, UserRole the value the proxy sorts by.
    // For text columns they are the same; the status column sorts by its number and the last
    // column by its raw time.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_items.size())
            return {};
        const VelloraCloudBackupItem& item = *m_items[index.row()];
        const int type = item.restorationType();
        if (index.column() == Restorable) {
            if (role == Qt::DecorationRole)
                return restorableImage(type);
            if (role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)
                return VelloraCloudBackupData::restorationTypeToolTip(type);
            if (role == Qt::UserRole)
                return type;
            return {};
        }
        if (role != Qt::DisplayRole && role != Qt::UserRole)
            return {};
        switch (index.column()) {
        case Title:
            return item.title();
        case Artist:
            return item.artist();
        case Album:
            return item.albumTitle();
        case LastPlayed: {
            const QVariant last = item.itemDictionary().value(QStringLiteral("lastAccessedDate"));
            // Sorting uses the stored number, since the short date would sort as text. A song
            // without a date yields 0 and sorts before the dated ones in ascending order.
            if (role == Qt::UserRole)
                return last.toDouble();
            // The day is enough in a narrow column.
            if (!last.canConvert<double>() || last.toDouble() <= 0)
                return QString();
            // The stored time is in seconds; the offset moves it to the Unix epoch and the factor
            // 1000 gives the milliseconds that fromMSecsSinceEpoch takes.
            const auto when = QDateTime::fromMSecsSinceEpoch(
                qint64((last.toDouble() + platform::kPlistReferenceDateOffset) * 1000.0));
            return QLocale().toString(when.date(), QLocale::ShortFormat);
        }
        default:
            return {};
        }
    }

private:
    QList<VelloraCloudBackupItemPtr> m_items;
};

class SongsFilterModel : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    // The filter must be invalidated after each change, since the proxy otherwise keeps the rows
    // it accepted under the former predicate. No predicate lets every song through.
    void setPredicate(const std::optional<platform::Predicate>& predicate) {
        m_predicate = predicate;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex&) const override {
        if (!m_predicate)
            return true;
        // The cast relies on loadWindow giving this proxy a SongsModel as its source; another
        // source model would need this changed.
        const auto* songs = static_cast<const SongsModel*>(sourceModel());
        return row < songs->items().size() &&
               m_predicate->evaluateValue(VelloraCloudBackupData::backupItemFilterValues(*songs->items()[row]));
    }

private:
    std::optional<platform::Predicate> m_predicate;
};

} // namespace cloudrestore

using cloudrestore::OutlineNode;

CloudRestoreWindowController::CloudRestoreWindowController(VelloraCloudSyncController* service,
                                                           std::shared_ptr<void> owner)
    : m_service(service), m_owner(std::move(owner)) {}

CloudRestoreWindowController::~CloudRestoreWindowController() {
    // Lets go of the current backup first, so its observer is removed and its status count
    // lowered. This can run on into updateEqualizerCheckmark and updateRestoreButtonState after
    // the window has gone, which is why those test each widget before using it.
    setBackupData(nullptr);
    if (m_listObservation)
        platform::NotificationCenter::defaultCenter().removeObserver(m_listObservation);
    if (m_service)
        m_service->flushBackupItems();
}

// Creates and arranges the widgets but connects nothing; texts that depend on state, and the
// signals, follow in windowDidLoad. That way no handler runs while part of the sheet is still
// missing.
appkit::Window* CloudRestoreWindowController::loadWindow() {
    auto* window = new appkit::Window;
    window->setObjectName(kInterfaceName);
    const QString title = localized(QStringLiteral("Restore from Backup"));
    window->setWindowTitle(title);
    window->setAccessibleName(title);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    auto* heading = new QLabel(title, window);
    heading->setObjectName(QStringLiteral("titleLabel"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);

    // Left: the backups with their filter and the delete button; right: the songs with theirs.
    m_backupsSplitView = named(new CVNSplitView(window), QStringLiteral("backupsSplitView"), QStringLiteral("Backups"));
    auto* left = new QWidget(m_backupsSplitView);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 6, 0);
    m_backupsFilterSearchField =
        named(new QLineEdit(left), QStringLiteral("backupsFilterSearchField"), QStringLiteral("Filter backups"));
    m_backupsOutlineView =
        named(new CVNMacOutlineView(left), QStringLiteral("backupsOutlineView"), QStringLiteral("Backups"));
    m_backupsOutlineView->setHeaderHidden(true);
    m_backupsOutlineView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_backupsOutlineView->setItemDelegate(new CVNImageAndTextDelegate(m_backupsOutlineView));
    // A backup opens by being selected, so a double click must not expand rows on its own.
    m_backupsOutlineView->setExpandsOnDoubleClick(false);
    m_outlineModel = new cloudrestore::OutlineModel(m_backupsOutlineView);
    m_backupsOutlineView->setModel(m_outlineModel);
    m_deleteBackupButton =
        named(new QPushButton(left), QStringLiteral("deleteBackupButton"), QStringLiteral("Delete Backup"));
    m_deleteBackupButton->setToolTip(localized(QStringLiteral("Delete Backup")));
    leftLayout->addWidget(m_backupsFilterSearchField);
    leftLayout->addWidget(m_backupsOutlineView, 1);
    auto* leftButtons = new QHBoxLayout;
    leftButtons->addWidget(m_deleteBackupButton);
    leftButtons->addStretch(1);
    leftLayout->addLayout(leftButtons);

    auto* right = new QWidget(m_backupsSplitView);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(6, 0, 0, 0);
    m_songsFilterSearchField =
        named(new QLineEdit(right), QStringLiteral("songsFilterSearchField"), QStringLiteral("Filter songs"));
    m_backupItemsTableView =
        named(new CVNMacTableView(right), QStringLiteral("backupItemsTableView"), QStringLiteral("Songs"));
    m_songsModel = new cloudrestore::SongsModel(m_backupItemsTableView);
    m_songsFilterModel = new cloudrestore::SongsFilterModel(m_backupItemsTableView);
    m_songsFilterModel->setSourceModel(m_songsModel);
    // Must match the role under which SongsModel::data gives raw values, otherwise status and date
    // would be compared by what is displayed.
    m_songsFilterModel->setSortRole(Qt::UserRole);
    m_backupItemsTableView->setModel(m_songsFilterModel);
    m_backupItemsTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_backupItemsTableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_backupItemsTableView->setSortingEnabled(true);
    // Column -1 means no sorting: the songs keep the order of the backup until the user clicks a
    // header.
    m_backupItemsTableView->sortByColumn(-1, Qt::AscendingOrder);
    m_backupItemsTableView->verticalHeader()->hide();
    m_backupItemsTableView->verticalHeader()->setDefaultSectionSize(20);
    // The title takes what the other columns leave.
    QHeaderView* header = m_backupItemsTableView->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(cloudrestore::SongsModel::Restorable, QHeaderView::Fixed);
    header->setSectionResizeMode(cloudrestore::SongsModel::Title, QHeaderView::Stretch);
    const std::pair<int, int> widths[] = {{cloudrestore::SongsModel::Restorable, 26},
                                          {cloudrestore::SongsModel::Artist, 110},
                                          {cloudrestore::SongsModel::Album, 120},
                                          {cloudrestore::SongsModel::LastPlayed, 120}};
    // Title is not in the list because a stretched section gets its width from the header.
    for (const auto& [column, width] : widths)
        header->resizeSection(column, width);
    // Lies over the songs while they cannot be chosen one by one.
    m_backupItemsObscuringView = named(new QWidget(m_backupItemsTableView->viewport()),
                                       QStringLiteral("backupItemsObscuringView"), QStringLiteral("Songs veil"));
    // A plain QWidget child paints no background by itself; this makes it fill with the Window
    // colour that windowDidLoad sets half transparent.
    m_backupItemsObscuringView->setAutoFillBackground(true);
    // Mouse events pass through the veil, so the wheel still scrolls the songs beneath it.
    m_backupItemsObscuringView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_selectAllButton = named(new QPushButton(localized(QStringLiteral("Select All")), right),
                              QStringLiteral("selectAllBackupItemsButton"), QStringLiteral("Select All"));
    m_selectNoneButton = named(new QPushButton(localized(QStringLiteral("Select None")), right),
                               QStringLiteral("selectNoneBackupItemsButton"), QStringLiteral("Select None"));
    rightLayout->addWidget(m_songsFilterSearchField);
    rightLayout->addWidget(m_backupItemsTableView, 1);
    auto* rightButtons = new QHBoxLayout;
    rightButtons->addStretch(1);
    rightButtons->addWidget(m_selectNoneButton);
    rightButtons->addWidget(m_selectAllButton);
    rightLayout->addLayout(rightButtons);
    m_backupsSplitView->addWidget(left);
    m_backupsSplitView->addWidget(right);
    m_backupsSplitView->setStretchFactor(0, 1);
    m_backupsSplitView->setStretchFactor(1, 2);
    // 280 to 560 is the same 1 to 2 ratio as the stretch factors, so the proportion holds when the
    // window grows.
    m_backupsSplitView->setSizes({280, 560});
    layout->addWidget(m_backupsSplitView, 1);

    m_descriptionTextField =
        named(new QLabel(window), QStringLiteral("descriptionTextField"), QStringLiteral("What a backup holds"));
    m_restoreMessageTextField =
        named(new QLabel(window), QStringLiteral("restoreMessageTextField"), QStringLiteral("What Restore does"));
    m_restoreMessageTextField->setWordWrap(true);
    m_setAsideTextField =
        named(new QLabel(window), QStringLiteral("setAsideTextField"), QStringLiteral("Unreadable backups set aside"));
    m_setAsideTextField->setWordWrap(true);
    m_setAsideTextField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Stays hidden until updateSetAsideFiles finds names to show.
    m_setAsideTextField->hide();
    layout->addWidget(m_descriptionTextField);
    layout->addWidget(m_setAsideTextField);
    auto* options = new QHBoxLayout;
    m_equalizerPresetRestoreCheckBox = named(new QCheckBox(window), QStringLiteral("equalizerPresetRestoreCheckBox"),
                                             QStringLiteral("Restore equalizer presets"));
    m_removeExtraSongsCheckBox = named(
        new QCheckBox(localized(QStringLiteral("Remove songs not in the backup from restored playlists")), window),
        QStringLiteral("removeExtraSongsCheckBox"), QStringLiteral("Remove extra songs"));
    m_autoImportCheckBox =
        named(new QCheckBox(localized(QStringLiteral("Import missing songs from the music library")), window),
              QStringLiteral("autoImportCheckBox"), QStringLiteral("Import missing songs"));
    options->addWidget(m_equalizerPresetRestoreCheckBox);
    options->addWidget(m_autoImportCheckBox);
    options->addWidget(m_removeExtraSongsCheckBox);
    options->addStretch(1);
    layout->addLayout(options);
    layout->addWidget(m_restoreMessageTextField);

    auto* bottom = new QHBoxLayout;
    m_progressIndicator =
        named(new QProgressBar(window), QStringLiteral("progressIndicator"), QStringLiteral("Restore progress"));
    m_progressIndicator->setRange(0, 100);
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setMaximumWidth(220);
    // The bar is hidden whenever no restore is under way; keeping its space stops the bottom row
    // from shifting when it comes and goes.
    QSizePolicy keep = m_progressIndicator->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_progressIndicator->setSizePolicy(keep);
    m_cancelButton = named(new QPushButton(window), QStringLiteral("cancelButton"), QStringLiteral("Cancel"));
    m_restoreAllButton = named(new QPushButton(localized(QStringLiteral("Restore All")), window),
                               QStringLiteral("restoreAllButton"), QStringLiteral("Restore All"));
    m_openButton = named(new QPushButton(window), QStringLiteral("openButton"), QStringLiteral("Restore"));
    // Return triggers Restore, not Cancel or Restore All.
    m_openButton->setDefault(true);
    bottom->addWidget(m_progressIndicator);
    bottom->addStretch(1);
    bottom->addWidget(m_cancelButton);
    bottom->addWidget(m_restoreAllButton);
    bottom->addWidget(m_openButton);
    layout->addLayout(bottom);
    window->resize(860, 560);
    window->setMinimumSize(720, 460);
    return window;
}

void CloudRestoreWindowController::windowDidLoad() {
    appkit::Window* w = window();
    // A veil at half strength over the songs table.
    QPalette veil = m_backupItemsObscuringView->palette();
    // Alpha 128 of 255 is about one half, so the songs remain readable under the veil.
    veil.setColor(QPalette::Window, QColor(255, 255, 255, 128));
    m_backupItemsObscuringView->setPalette(veil);
    m_backupItemsObscuringView->raise();
    m_backupItemsObscuringView->hide();
    // The veil is in no layout, so it has to be told when the table's viewport changes size. The
    // filter is a child of the veil and goes with it; returning false lets the viewport handle the
    // event as usual.
    struct Follow : QObject {
        QWidget* veil;
        explicit Follow(QWidget* v) : QObject(v), veil(v) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Resize)
                veil->setGeometry(static_cast<QWidget*>(watched)->rect());
            return false;
        }
    };
    m_backupItemsTableView->viewport()->installEventFilter(new Follow(m_backupItemsObscuringView));
    updateProgressIndicatorWithPercentDone(0);
    const QIcon filter(QPixmap::fromImage(configureWithFilterSearchFieldImage()));
    for (QLineEdit* field : {m_songsFilterSearchField.data(), m_backupsFilterSearchField.data()}) {
        field->addAction(filter, QLineEdit::LeadingPosition);
        field->setClearButtonEnabled(true);
    }
    m_backupsFilterSearchField->setPlaceholderText(localized(QStringLiteral("Filter Backups")));
    m_songsFilterSearchField->setPlaceholderText(localized(QStringLiteral("Filter Songs")));

    auto& defaults = platform::UserDefaults::standard();
    // Registered before the service is asked for the setting below, so a user who has never chosen
    // gets true.
    defaults.registerDefaults({{VelloraCloudBackupData::kAutoImportDefaultsKey, true}});
    // Both boxes are set before their toggled signals are connected, so showing the stored choice
    // does not write it back. Without a service both show as checked.
    m_autoImportCheckBox->setChecked(m_service ? m_service->autoImportIfNecessary() : true);
    m_removeExtraSongsCheckBox->setChecked(m_service ? m_service->removeExtraSongsFromPlaylists() : true);
    QObject::connect(m_autoImportCheckBox, &QCheckBox::toggled, m_life.get(), [this](bool on) {
        if (m_service)
            m_service->setAutoImportIfNecessary(on);
    });
    QObject::connect(m_removeExtraSongsCheckBox, &QCheckBox::toggled, m_life.get(), [this](bool on) {
        if (m_service)
            m_service->setRemoveExtraSongsFromPlaylists(on);
    });

    m_deleteBackupButton->setIcon(w->style()->standardIcon(QStyle::SP_TrashIcon));
    m_descriptionTextField->setText(localized(QStringLiteral("Imports, playlists, songs, marks and settings")));
    m_cancelButton->setText(localized(QStringLiteral("Cancel")));
    m_openButtonTitle = localized(QStringLiteral("Restore"));
    m_openButton->setText(m_openButtonTitle);

    QObject::connect(m_openButton, &QPushButton::clicked, m_life.get(), [this] { openButtonPressed(); });
    QObject::connect(m_restoreAllButton, &QPushButton::clicked, m_life.get(), [this] { restoreAllButtonPressed(); });
    QObject::connect(m_deleteBackupButton, &QPushButton::clicked, m_life.get(),
                     [this] { deleteBackupButtonPressed(); });
    QObject::connect(m_cancelButton, &QPushButton::clicked, m_life.get(), [this] { cancelButtonPressed(); });
    QObject::connect(m_selectAllButton, &QPushButton::clicked, m_life.get(),
                     [this] { selectAllBackupItemsButtonPressed(); });
    QObject::connect(m_selectNoneButton, &QPushButton::clicked, m_life.get(),
                     [this] { selectNoneBackupItemsButtonPressed(); });
    // The slot also runs when the box changes by hand; when code changes the option,
    // setRestoreEqualizerPresets blocks this signal, so the two do not call each other in a loop.
    QObject::connect(m_equalizerPresetRestoreCheckBox, &QCheckBox::toggled, m_life.get(),
                     [this](bool on) { setRestoreEqualizerPresets(on); });
    QObject::connect(m_songsFilterSearchField, &QLineEdit::textChanged, m_life.get(),
                     [this] { updateSongsFilterPredicate(); });
    QObject::connect(m_backupsFilterSearchField, &QLineEdit::textChanged, m_life.get(),
                     [this] { updateBackupsFilterPredicate(); });
    // The selection models exist only once the views have their models, which loadWindow sets;
    // setting another model later would replace the selection model and lose these connections.
    QObject::connect(m_backupItemsTableView->selectionModel(), &QItemSelectionModel::selectionChanged, m_life.get(),
                     [this] { updateRestoreButtonState(); });
    QObject::connect(m_backupsOutlineView->selectionModel(), &QItemSelectionModel::selectionChanged, m_life.get(),
                     [this] { backupDataSelectionChanged(); });
    QObject::connect(m_backupsOutlineView, &QTreeView::expanded, m_life.get(),
                     [this](const QModelIndex& index) { outlineRowExpanded(index); });
    QObject::connect(m_backupsOutlineView, &QTreeView::collapsed, m_life.get(),
                     [this](const QModelIndex& index) { outlineRowCollapsed(index); });
    // The service's list, as it changes; the window may be gone when a notice arrives.
    QPointer<QObject> guard = m_life.get();
    // Delivered on the main queue, because the handler rebuilds rows in the view. The token is
    // kept so that the destructor can remove the observer.
    m_listObservation = platform::NotificationCenter::defaultCenter().addObserver(
        VelloraCloudSyncController::kAvailableConfigBackupsDidChangeNotification, nullptr,
        platform::DispatchQueue::main(), [this, guard](const platform::Notification&) {
            if (guard)
                updateBackupsTreeContent();
        });
    // The keys start in the backups; whoever drives the sheet from outside learns where its buttons are first.
    QWidget::setTabOrder(m_backupsOutlineView, m_backupsFilterSearchField);
    m_backupsOutlineView->setFocus();
    QObject::connect(w, &appkit::Window::windowDidBecomeKey, m_life.get(), [this, w = QPointer<appkit::Window>(w)] {
        // Focus is given only if no widget has it, so returning from an alert does not take the
        // keys away from the field the user was in.
        if (!w->focusWidget())
            m_backupsOutlineView->setFocus(Qt::ActiveWindowFocusReason);
        for (QPushButton* button : {m_restoreAllButton.data(), m_openButton.data(), m_cancelButton.data()}) {
            const QPoint at = button->mapToGlobal(button->rect().center());
            CVNTrace(QStringLiteral("Restore sheet %1 at %2,%3").arg(button->objectName()).arg(at.x()).arg(at.y()));
        }
        CVNTrace(QStringLiteral("The sheet \"%1\" became key (%2 backups, keys to %3)")
                   .arg(kInterfaceName)
                   .arg(m_outlineModel->rowCount())
                   .arg(w->focusWidget() ? w->focusWidget()->objectName() : QStringLiteral("none")));
    });

    updateEqualizerCheckmark();
    updateRestoreButtonState();
    // Also fills the outline for the first time, since it ends in updateBackupsTreeContent.
    updateBackupsFilterPredicate();
    // With no row selected, filling the outline leaves the selected flags alone. A flag left on
    // would make backupDataSelectionChanged believe that backup is open already and skip reading
    // its playlists, so all start off.
    for (const BackupPtr& data : std::as_const(m_backupsTreeContent))
        data->setSelected(false);
    setBackupItemsAllowSelection(false);
}

int CloudRestoreWindowController::showWindowAsModalSheetFromWindow(QWidget* parent) {
    // Fetched before the log line, as m_backupsTreeContent is filled while the window loads.
    appkit::Window* w = window();
    CVNLog(QStringLiteral("Showing the sheet \"%1\" with %2 backups")
               .arg(kInterfaceName)
               .arg(m_backupsTreeContent.size()));
    // Reset for each showing; endSheet sets it and would otherwise ignore the next attempt to
    // close.
    m_ending = false;
    const int response = CVNWidget::showWindowAsModalSheetFromWindow(w, parent);
    CVNLog(QStringLiteral("Closed the sheet \"%1\"").arg(kInterfaceName));
    return response;
}

// ----- backups

void CloudRestoreWindowController::updateBackupsFilterPredicate() {
    m_backupsFilterPredicate = VelloraCloudSyncController::backupDataFilterPredicateForString(
        m_backupsFilterSearchField ? m_backupsFilterSearchField->text() : QString());
    updateBackupsTreeContent();
}

void CloudRestoreWindowController::updateSetAsideFiles() {
    if (!m_setAsideTextField || !m_service)
        return;
    const QStringList names = m_service->setAsideFileNames();
    // No names give an empty text, which both clears and hides the label. The comparison below
    // keeps the trace to real changes, as this runs on each list update.
    const QString text = names.isEmpty() ? QString() : setAsideFilesText(names, m_service->quarantineFolder());
    if (text != m_setAsideTextField->text()) {
        m_setAsideTextField->setText(text);
        if (!text.isEmpty())
            CVNTrace(QStringLiteral("Restore sheet tells \"%1\"").arg(text));
    }
    m_setAsideTextField->setVisible(!text.isEmpty());
}

QString CloudRestoreWindowController::setAsideFilesText(const QStringList& names, const QString& folder) {
    return localized(QStringLiteral("Unreadable backups set aside in “%1”: %2."))
        .arg(QDir::toNativeSeparators(folder), BackupNotices::quotedList(names));
}

void CloudRestoreWindowController::updateBackupsTreeContent() {
    updateSetAsideFiles();
    QList<BackupPtr> content;
    // The service's list is taken in its own order, and without a filter predicate each backup
    // passes.
    if (m_service)
        for (const BackupPtr& data : m_service->availableConfigBackups())
            if (!m_backupsFilterPredicate ||
                m_backupsFilterPredicate->evaluateValue(VelloraCloudSyncController::backupDataFilterValues(*data)))
                content.append(data);
    // The lists compare by shared pointer. When nothing was added, removed or moved, returning
    // here spares the reset and so keeps the scroll position and selection. The row count is
    // compared too, so that a model not yet filled from this list is not skipped.
    if (content == m_backupsTreeContent && m_outlineModel && m_outlineModel->rowCount() == content.size())
        return;
    m_backupsTreeContent = content;
    if (!m_outlineModel)
        return;
    // The rows are made again: the current backup stays open and what was selected stays selected.
    QList<BackupPtr> selectedBackups;
    // The selection is saved as backups and playlists, not as indexes, because the reset makes
    // every index invalid.
    QList<PlaylistPtr> selectedLists;
    for (const QModelIndex& index : m_backupsOutlineView->selectionModel()->selectedRows()) {
        const OutlineNode* node = m_outlineModel->nodeOf(index);
        if (node->backup)
            selectedBackups.append(node->backup);
        else
            selectedLists.append(node->playlist);
    }
    // A current backup that the filter hides or the service dropped is let go before its row
    // disappears.
    if (m_backupData && !content.contains(m_backupData))
        setBackupData(nullptr);
    {
        // Muted until rows and selection are both back, so that no handler acts on a half-restored
        // state; the call after this block then looks at the result once.
        const QSignalBlocker quiet(m_backupsOutlineView->selectionModel());
        m_outlineModel->setBackups(content);
        // The view still reports the expansion, but outlineRowExpanded returns at once for the
        // current backup. Its playlists are there already, because setBackups kept its node.
        if (m_backupData)
            m_backupsOutlineView->expand(indexOfBackup(m_backupData));
        QItemSelection keep;
        for (const BackupPtr& data : selectedBackups)
            if (const QModelIndex index = indexOfBackup(data); index.isValid())
                keep.select(index, index);
        // A selected playlist is found again only if its backup stayed in the list; otherwise it
        // drops out of the selection.
        for (const PlaylistPtr& list : selectedLists)
            if (const QModelIndex index = indexOfPlaylist(list); index.isValid())
                keep.select(index, index);
        m_backupsOutlineView->selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect);
    }
    backupDataSelectionChanged();
}

QModelIndex CloudRestoreWindowController::indexOfBackup(const BackupPtr& data) const {
    return data && m_outlineModel ? m_outlineModel->find([&](const OutlineNode& n) { return n.backup == data; })
                                  : QModelIndex();
}

QModelIndex CloudRestoreWindowController::indexOfPlaylist(const PlaylistPtr& playlist) const {
    // Gives an invalid index for a null playlist, before the window is built, and for a playlist
    // whose backup has not been read.
    return playlist && m_outlineModel
               ? m_outlineModel->find([&](const OutlineNode& n) { return n.playlist == playlist; })
               : QModelIndex();
}

void CloudRestoreWindowController::selectOutlineRows(const QList<QModelIndex>& rows) {
    // Makes sure the window, and with it the outline, exists before the selection is touched.
    window();
    QItemSelection selection;
    for (const QModelIndex& index : rows)
        if (index.isValid())
            selection.select(index, index);
    // Replaces the whole selection in one step, so the change arrives as one signal. Invalid
    // indexes were skipped, and a list with none left clears the selection.
    m_backupsOutlineView->selectionModel()->select(selection,
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Moves the keyboard position to the first row; NoUpdate keeps this from changing the
    // selection just made.
    if (!rows.isEmpty() && rows.first().isValid())
        m_backupsOutlineView->selectionModel()->setCurrentIndex(rows.first(), QItemSelectionModel::NoUpdate);
}

void CloudRestoreWindowController::selectSongRows(const QList<int>& rows) {
    window();
    QItemSelection selection;
    for (int row : rows) {
        // The numbers are rows as shown, after filter and sort, not positions in the backup. Rows
        // out of range give an invalid index and are skipped.
        const QModelIndex index = m_songsFilterModel->index(row, 0);
        if (index.isValid())
            selection.select(index, index);
    }
    m_backupItemsTableView->selectionModel()->select(selection,
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void CloudRestoreWindowController::outlineRowExpanded(const QModelIndex& index) {
    const OutlineNode* node = m_outlineModel->nodeOf(index);
    // Folders open freely, and so does the backup that is already current; this also lets
    // openBackupRow and updateBackupsTreeContent expand a row without being undone here.
    if (!node->backup || node->backup == m_backupData)
        return;
    // A backup other than the current one does not open from its disclosure: it becomes selected, which opens it.
    m_backupsOutlineView->collapse(index);
    QPointer<QTreeView> view = m_backupsOutlineView;
    // The shared pointer is copied because index and node may be gone by the time the queued task
    // runs; the task looks the row up afresh.
    const BackupPtr data = node->backup;
    platform::DispatchQueue::main()->async([this, view, data] {
        if (view)
            selectOutlineRows({indexOfBackup(data)});
    });
}

void CloudRestoreWindowController::outlineRowCollapsed(const QModelIndex& index) {
    const OutlineNode* node = m_outlineModel->nodeOf(index);
    // The current backup stays open while it is current.
    if (node->backup && m_backupData && node->backup == m_backupData)
        m_backupsOutlineView->expand(index);
}

void CloudRestoreWindowController::backupDataSelectionChanged() {
    if (!m_outlineModel)
        return;
    // 1. What is selected.
    int backupsSelected = 0;
    QList<PlaylistPtr> playlists;
    bool folderSelected = false;
    // Holds the last one met, and is used only when exactly one backup is selected.
    BackupPtr lastBackup;
    for (const QModelIndex& index : m_backupsOutlineView->selectionModel()->selectedRows()) {
        const OutlineNode* node = m_outlineModel->nodeOf(index);
        if (node->backup) {
            ++backupsSelected;
            lastBackup = node->backup;
        } else if (node->playlist) {
            playlists.append(node->playlist);
            folderSelected = folderSelected || isFolderOrGroup(node->playlist);
        }
    }
    const bool canDelete = backupsSelected > 0;
    CVNLog(
        QStringLiteral("Restore sheet selection: %1 backups, %2 playlists").arg(backupsSelected).arg(playlists.size()));
    // When only playlists are selected this block is skipped: no backup opens or closes, and the
    // current one stays current.
    if (backupsSelected > 0) {
        // 3. Exactly one selected backup is open; every other one is closed.
        BackupPtr remembered;
        bool changed = false;
        for (const BackupPtr& data : m_backupsTreeContent) {
            // With A and B both selected, open is false for each, so both close. The selected flag
            // on the data remembers what is open between calls and shows below whether anything
            // changed.
            const bool open = backupsSelected == 1 && data == lastBackup;
            if (data->selected() != open) {
                changed = true;
                if (open) {
                    remembered = data;
                } else {
                    // Must come before the collapse: outlineRowCollapsed opens the current
                    // backup's row again, so it may no longer be current by then.
                    if (data == m_backupData)
                        setBackupData(nullptr);
                    const QModelIndex row = indexOfBackup(data);
                    m_backupsOutlineView->collapse(row);
                }
                data->setSelected(open);
            } else if (open) {
                remembered = data;
            }
        }
        // 4. Opening happens on a later turn; until then nothing is current.
        if (changed) {
            // The first pass only sets flags and queues the opening; openBackupRow then calls this
            // method again. Selecting A: its flag turns on, the task reads and expands A, and the
            // second pass finds no change and shows A's songs. With several selected, remembered
            // is null, and the second pass ends with nothing current.
            QPointer<QTreeView> view = m_backupsOutlineView;
            platform::DispatchQueue::main()->async([this, view, remembered] {
                if (view)
                    openBackupRow(remembered);
            });
            playlists.clear();
            setBackupData(nullptr);
        } else if (backupsSelected == 1 && remembered) {
            // A backup selected by itself stands for its list of all songs. A backup without such
            // a list shows no songs.
            if (const PlaylistPtr all = remembered->allTunesPlaylist())
                playlists.append(all);
            setBackupData(remembered);
        } else {
            playlists.clear();
            setBackupData(nullptr);
        }
    }
    // 5. The songs of the playlists.
    bool allowSelection = false;
    if (!playlists.isEmpty()) {
        m_selectedPlaylists = playlists;
        m_selectedPlaylistName =
            playlists.size() == 1
                ? playlists.first()->name()
                : platform::localizedString(QStringLiteral("PlaylistMultipleSelection"), QStringLiteral("Localizable"),
                                            QStringLiteral("(Multiple)"));
        // The songs of all chosen playlists are put into one list for the table.
        m_backupItems = VelloraCloudBackupPlaylist::backupItemsFromPlaylists(playlists);
        // With several lists or a folder the restore takes all their songs, so single songs cannot
        // be picked, and the filter is removed so that the table shows all that will be restored.
        if (playlists.size() >= 2 || folderSelected)
            clearSongsFilter();
        else
            allowSelection = true;
    } else {
        m_selectedPlaylists.clear();
        m_selectedPlaylistName.clear();
        m_backupItems.clear();
    }
    {
        // The table's own selection change is answered once, below.
        const QSignalBlocker quiet(m_backupItemsTableView->selectionModel());
        m_songsModel->setItems(m_backupItems);
    }
    // 6.
    m_canDeleteBackups = canDelete;
    m_deleteBackupButton->setEnabled(canDelete);
    // Stored before the two calls that follow, since both can end in updateRestoreButtonState,
    // which reads it.
    m_folderIsSelected = folderSelected;
    setBackupItemsAllowSelection(allowSelection);
    updateRestoreButtonState();
}

void CloudRestoreWindowController::openBackupRow(const BackupPtr& remembered) {
    if (const QModelIndex row = indexOfBackup(remembered); row.isValid()) {
        // The order matters: the playlists must be read before there is anything to expand, and
        // the backup must be current before its row expands, or outlineRowExpanded would close it
        // again.
        m_outlineModel->load(row);
        setBackupData(remembered);
        m_backupsOutlineView->expand(row);
    } else {
        setBackupData(remembered);
    }
    // The rows have been arranged again: the selection is looked at once more.
    backupDataSelectionChanged();
    if (m_backupData)
        CVNLog(QStringLiteral("Restore sheet opened the backup \"%1\" with %2 songs")
                   .arg(m_backupData->backupName())
                   .arg(m_backupItems.size()));
}

// The single way to change the current backup. Each one that becomes current gets a progress
// observer and one count of needRestorableStatus; each one let go gives both back. Calling it
// again with the same backup does nothing, which keeps the count balanced.
void CloudRestoreWindowController::setBackupData(const BackupPtr& data) {
    if (data == m_backupData)
        return;
    if (m_backupData) {
        m_backupData->setProgressObserver({});
        // Lowered by one and not set to zero, so that a count held elsewhere still stands; max
        // keeps it from going below 0.
        m_backupData->setNeedRestorableStatus(std::max<qint64>(0, m_backupData->needRestorableStatus() - 1));
    }
    m_backupData = data;
    if (m_backupData) {
        // The status pass types the songs on its queue; the table draws them again on the main thread.
        const std::weak_ptr<bool> alive = m_alive;
        m_backupData->setProgressObserver([this, alive](float) {
            // The weak pointer is checked inside the queued task, on the main thread, since the
            // controller may go between the report and the redraw.
            platform::DispatchQueue::main()->async([this, alive] {
                if (alive.lock() && m_songsModel)
                    m_songsModel->statusChanged();
            });
        });
        // Raised after the observer is in place, so progress that follows from it is not missed.
        m_backupData->setNeedRestorableStatus(m_backupData->needRestorableStatus() + 1);
    }
    updateEqualizerCheckmark();
}

void CloudRestoreWindowController::updateEqualizerCheckmark() {
    const QString presets = localizedTable(QStringLiteral("Equalizer Presets"));
    // No open backup counts as zero presets.
    const quint64 count = m_backupData ? m_backupData->numberOfEqualizerPresets() : 0;
    if (count > 0) {
        // With 3 presets the box reads "3 Equalizer Presets", given the untranslated word; with
        // none it shows the word alone and is disabled.
        m_equalizerPresetRestoreTitle = fill(QStringLiteral("%d %@"), {QString::number(count), presets});
    } else {
        m_equalizerPresetRestoreTitle = presets;
        // The option is switched off along with the box, so that a choice made for one backup does
        // not stay on for another that has no presets.
        if (m_restoreEqualizerPresets)
            setRestoreEqualizerPresets(false);
    }
    if (m_equalizerPresetRestoreCheckBox) {
        m_equalizerPresetRestoreCheckBox->setText(m_equalizerPresetRestoreTitle);
        m_equalizerPresetRestoreCheckBox->setEnabled(count > 0);
    }
}

void CloudRestoreWindowController::setRestoreEqualizerPresets(bool on) {
    m_restoreEqualizerPresets = on;
    // Called both by the box and by code. When the box itself changed, it matches already;
    // otherwise it is set with its signal blocked, so this method does not run twice.
    if (m_equalizerPresetRestoreCheckBox && m_equalizerPresetRestoreCheckBox->isChecked() != on) {
        const QSignalBlocker quiet(m_equalizerPresetRestoreCheckBox);
        m_equalizerPresetRestoreCheckBox->setChecked(on);
    }
    updateRestoreButtonState();
}

// ----- songs

void CloudRestoreWindowController::setBackupItemsAllowSelection(bool allow) {
    if (allow == m_backupItemsAllowSelection)
        return;
    m_backupItemsAllowSelection = allow;
    // The old picks are dropped before selection is refused, so that selectedBackupItems does not
    // go on returning songs from under the veil.
    if (!allow)
        m_backupItemsTableView->clearSelection();
    // While songs cannot be chosen one by one, every proposed selection is refused.
    m_backupItemsTableView->setSelectionMode(allow ? QAbstractItemView::ExtendedSelection
                                                   : QAbstractItemView::NoSelection);
    // The veil's size is set here too, because its event filter acts only when the viewport is
    // resized.
    m_backupItemsObscuringView->setGeometry(m_backupItemsTableView->viewport()->rect());
    m_backupItemsObscuringView->setVisible(!allow);
    m_selectAllButton->setEnabled(allow);
    m_selectNoneButton->setEnabled(allow);
}

void CloudRestoreWindowController::updateSongsFilterPredicate() {
    const QString text = m_songsFilterSearchField ? m_songsFilterSearchField->text() : QString();
    // Without an open backup there is no predicate, whatever the field says.
    m_songsFilterPredicate =
        m_backupData ? VelloraCloudBackupData::backupItemFilterPredicateForString(text) : std::nullopt;
    if (m_songsFilterModel)
        m_songsFilterModel->setPredicate(m_songsFilterPredicate);
}

void CloudRestoreWindowController::clearSongsFilter() {
    if (m_songsFilterSearchField) {
        m_songsFilterSearchField->clearFocus();
        // Clearing the field would run updateSongsFilterPredicate; that is muted, and the
        // predicate is reset directly below.
        const QSignalBlocker quiet(m_songsFilterSearchField);
        m_songsFilterSearchField->clear();
    }
    m_songsFilterPredicate.reset();
    if (m_songsFilterModel)
        m_songsFilterModel->setPredicate(std::nullopt);
}

// The songs as the table shows them, in its sort order and without those filtered out. Each row is
// mapped back through the proxy to find its item.
QList<CloudRestoreWindowController::ItemPtr> CloudRestoreWindowController::arrangedBackupItems() const {
    QList<ItemPtr> out;
    if (!m_songsFilterModel)
        return out;
    for (int row = 0; row < m_songsFilterModel->rowCount(); ++row)
        out.append(m_songsModel->items().at(m_songsFilterModel->mapToSource(m_songsFilterModel->index(row, 0)).row()));
    return out;
}

QList<CloudRestoreWindowController::ItemPtr> CloudRestoreWindowController::selectedBackupItems() const {
    QList<ItemPtr> out;
    if (!m_backupItemsTableView)
        return out;
    QList<int> rows;
    for (const QModelIndex& index : m_backupItemsTableView->selectionModel()->selectedRows())
        rows.append(m_songsFilterModel->mapToSource(index).row());
    // Sorted by position in the backup, so neither the order of clicks nor the table's sorting
    // affects the restore: picks that map to 7, 2 and 5 are returned as 2, 5 and 7.
    std::sort(rows.begin(), rows.end());
    for (int row : rows)
        out.append(m_songsModel->items().at(row));
    return out;
}

void CloudRestoreWindowController::selectAllBackupItemsButtonPressed() {
    // Takes only the rows that pass the filter, since the view knows no others.
    if (m_backupItemsAllowSelection)
        m_backupItemsTableView->selectAll();
}

void CloudRestoreWindowController::selectNoneBackupItemsButtonPressed() {
    m_backupItemsTableView->clearSelection();
}

// ----- the restore button

void CloudRestoreWindowController::setRestoreMessage(const QString& message) {
    if (message == m_restoreMessage)
        return;
    m_restoreMessage = message;
    if (m_restoreMessageTextField)
        m_restoreMessageTextField->setText(message);
}

void CloudRestoreWindowController::setHideRemoveExtraSongs(bool hide) {
    // The widget's own state is compared as well, so the first call takes effect even when the
    // flag already has the value asked for.
    if (hide == m_hideRemoveExtraSongs && m_removeExtraSongsCheckBox && m_removeExtraSongsCheckBox->isHidden() == hide)
        return;
    m_hideRemoveExtraSongs = hide;
    if (m_removeExtraSongsCheckBox)
        m_removeExtraSongsCheckBox->setHidden(hide);
}

void CloudRestoreWindowController::updateRestoreButtonState() {
    // Here p is the number of chosen playlists, s the number of chosen songs, f whether a folder
    // or group is among the lists, and e whether presets are to be restored. The cases must agree
    // with those in openButtonPressed, or the text would announce something other than what the
    // button does.
    const qsizetype p = m_selectedPlaylists.size();
    const qsizetype s = selectedBackupItems().size();
    const bool f = m_folderIsSelected, e = m_restoreEqualizerPresets;
    const QString intoPlaylists =
        localizedTable(QStringLiteral("All songs listed above will be restored into the selected playlist(s)."));
    QString message;
    bool enabled = true;
    bool hide = true;
    if (f || p >= 2) {
        message = intoPlaylists;
        hide = false;
    } else if (p == 0) {
        // Without a playlist the table is empty, so s is 0 and only the presets option can enable
        // the button.
        enabled = s > 0 || e;
    } else {
        switch (m_selectedPlaylists.first()->playlistType()) {
        case kPlainType:
            // Picked songs narrow the restore to them. With none picked the whole list is
            // restored, and then the option to remove extra songs applies.
            if (s > 0) {
                message = localizedTable(QStringLiteral("Restore the selected songs and their playlists."));
            } else {
                message = intoPlaylists;
                hide = false;
            }
            break;
        case kAllTunesType:
            // The list of all songs is not restored whole by this button: it needs picked songs
            // or, failing that, the presets option. Restore All is the way to take everything.
            if (s > 0)
                message = localizedTable(QStringLiteral("Restore the selected song(s)."));
            else if (e)
                message = localizedTable(QStringLiteral("Restore the equalizer presets only."));
            else
                enabled = false;
            break;
        default:
            break;
        }
    }
    // One restore at a time: a second one would write the same songs and lists from another thread.
    enabled = enabled && !m_restoreInProgress;
    if (m_openButton && m_openButton->isEnabled() != enabled)
        m_openButton->setEnabled(enabled);
    setRestoreMessage(message);
    // Restore All takes the option too, and it is there whenever a backup is open: the option is shown then.
    setHideRemoveExtraSongs(hide && !m_backupData);
    if (m_restoreAllButton)
        m_restoreAllButton->setEnabled(bool(m_backupData) && !m_restoreInProgress);
    // A restore cannot be stopped half-way without leaving lists half-written: the sheet stays, with its progress,
    // until the restore has ended.
    if (m_cancelButton)
        m_cancelButton->setEnabled(!m_restoreInProgress);
}

// ----- restoring

void CloudRestoreWindowController::startRestore(const QList<PlaylistPtr>& playlists, const QList<ItemPtr>& items) {
    // With no service, no open backup or a restore still running, the request is dropped silently.
    if (!m_service || !m_backupData || m_restoreInProgress)
        return;
    // Set before the service is called, so the buttons are off by the time anything can report
    // back; restoreFinished clears it.
    m_restoreInProgress = true;
    updateRestoreButtonState();
    CVNLog(QStringLiteral("Restoring %1 playlists and %2 songs from backup \"%3\"")
               .arg(playlists.size())
               .arg(items.size())
               .arg(m_backupData->backupName()));
    // Both come back on the main queue and are dropped once the controller has gone.
    const std::weak_ptr<bool> alive = m_alive;
    // Items is empty when whole lists were asked for. Both callbacks hop to the main queue
    // themselves, so restoreProgress and restoreFinished can touch widgets whichever thread
    // reports.
    m_service->restoreFromCloudBackupData(
        m_backupData, playlists, items,
        [this, alive](double percentDone) {
            platform::DispatchQueue::main()->async([this, alive, percentDone] {
                if (alive.lock())
                    restoreProgress(percentDone);
            });
        },
        [this, alive](const QString& results) {
            platform::DispatchQueue::main()->async([this, alive, results] {
                if (alive.lock())
                    restoreFinished(results);
            });
        });
}

void CloudRestoreWindowController::openButtonPressed() {
    // Copied, so the lists handed on are those chosen at the click.
    const QList<PlaylistPtr> playlists = m_selectedPlaylists;
    if (playlists.size() >= 2 || m_folderIsSelected) {
        // Songs are not passed here, because they cannot be picked while several lists or a folder
        // are selected.
        startRestore(playlists, {});
    } else if (playlists.size() == 1) {
        const QList<ItemPtr> items = selectedBackupItems();
        // All songs with none picked is the case that updateRestoreButtonState enables for presets
        // alone, so no songs are restored.
        if (playlists.first()->playlistType() == kAllTunesType && items.isEmpty())
            restoreEqualizerPresetsOnly();
        else
            startRestore(playlists, items);
    } else {
        restoreEqualizerPresetsOnly();
    }
}

void CloudRestoreWindowController::restoreAllButtonPressed() {
    // A copy of the list, so removing an entry below leaves the backup's own tree whole.
    QList<PlaylistPtr> all = m_backupData ? m_backupData->backupPlaylists() : QList<PlaylistPtr>();
    // The all-songs list is always in the tree; without songs it is no playlist to restore.
    all.removeIf([](const PlaylistPtr& p) { return p->playlistType() == kAllTunesType && p->backupItems().isEmpty(); });
    // When only an empty list of all songs was there, presets are the one thing left; with that
    // option off, nothing happens.
    if (!all.isEmpty())
        startRestore(all, {});
    else
        restoreEqualizerPresetsOnly();
}

void CloudRestoreWindowController::restoreProgress(double percentDone) {
    updateProgressIndicatorWithPercentDone(percentDone);
}

void CloudRestoreWindowController::restoreFinished(const QString& resultsString) {
    QString presets;
    // Presets come after the songs have ended, so that one alert can report both.
    if (m_restoreEqualizerPresets && m_service)
        presets = m_service->restoreEqualizerPresetsFromCloudBackupData(m_backupData)
                      .value(QStringLiteral("presetsStatusString"))
                      .toString();
    // The line break is added only between two texts: "A" and "B" give "A", a new line and "B",
    // while one of them alone stays as it is.
    const QString separator = !resultsString.isEmpty() && !presets.isEmpty() ? QStringLiteral("\n") : QString();
    presentResultsWithTitle(localized(QStringLiteral("Vellora Config Import Results")),
                            resultsString + separator + presets);
    // Cleared here and nowhere else, after which the state is worked out again so that Restore,
    // Restore All and Cancel come back.
    m_restoreInProgress = false;
    updateRestoreButtonState();
}

void CloudRestoreWindowController::restoreEqualizerPresetsOnly() {
    if (!m_restoreEqualizerPresets || !m_service)
        return;
    // Runs directly, without progress and without m_restoreInProgress. When the answer has no
    // status text, no alert is shown.
    const QVariant status = m_service->restoreEqualizerPresetsFromCloudBackupData(m_backupData)
                                .value(QStringLiteral("presetsStatusString"));
    if (status.isValid())
        presentResultsWithTitle(localized(QStringLiteral("Vellora Config Import Results")), status.toString());
}

void CloudRestoreWindowController::updateProgressIndicatorWithPercentDone(double fraction) {
    if (!m_progressIndicator)
        return;
    // Turns a fraction into percent: 0.42 sets the bar to 42. At exactly 0 and exactly 1 the bar
    // is hidden, which is why windowDidLoad passes 0 to start with it out of sight.
    m_progressIndicator->setValue(int(fraction * 100.0));
    m_progressIndicator->setVisible(fraction != 0.0 && fraction != 1.0);
}

void CloudRestoreWindowController::presentResultsWithTitle(const QString& title, const QString& message) {
    CVNLog(QStringLiteral("Showing the restore results \"%1\": %2").arg(title, QString(message).simplified()));
    // Both buttons may be pressed after the controller has gone, so each checks this first.
    // Continue keeps the sheet and clears the picked songs; Done closes it through
    // cancelModalSheet, which unlike cancelButtonPressed does not ask whether a restore is
    // running.
    QPointer<QObject> guard = m_life.get();
    PRPAlertView::showWithTitle(
        title, message, localized(QStringLiteral("Continue")),
        [this, guard](PRPAlertView&) {
            if (guard)
                selectNoneBackupItemsButtonPressed();
        },
        localized(QStringLiteral("Done")),
        [this, guard](PRPAlertView&) {
            if (guard)
                cancelModalSheet();
        },
        window());
}

// ----- deleting

void CloudRestoreWindowController::deleteBackupButtonPressed() {
    // Gathered before the question is asked: the shared pointers keep naming the same backups even
    // if the list changes while the alert is open. Selected playlist rows are passed over.
    QList<BackupPtr> chosen;
    for (const QModelIndex& index : m_backupsOutlineView->selectionModel()->selectedRows())
        if (const OutlineNode* node = m_outlineModel->nodeOf(index); node->backup)
            chosen.append(node->backup);
    if (chosen.isEmpty())
        return;
    const QString first = chosen.first()->backupName();
    // One backup is asked about by name; with three chosen, the text names the first and says "and
    // 2 more".
    const QString question = chosen.size() == 1
                                 ? fill(localized(QStringLiteral("Do you want to delete '%@'?")), {first})
                                 : fill(localized(QStringLiteral("Do you want to delete '%@' and %ld more?")),
                                        {first, QString::number(chosen.size() - 1)});
    QPointer<QObject> guard = m_life.get();
    // The backups are files in the backup folder; deleting one removes its file there for good, so Cancel is the
    // default button: Return never deletes.
    auto alert = std::shared_ptr<appkit::Alert>(new appkit::Alert, [](appkit::Alert* a) { a->deleteLater(); });
    alert->setMessageText(localized(QStringLiteral("Deleting a Backup from the Backup Folder")));
    alert->setInformativeText(question);
    alert->addButtonWithTitle(localized(QStringLiteral("Cancel")));
    alert->addButtonWithTitle(localized(QStringLiteral("Delete")));
    // Closing the alert without a click on a button counts as its first button, Cancel.
    alert->setCancelReturnCode(appkit::Alert::kFirstButtonReturn);
    m_deleteAlert = alert.get();
    // The handler holds the alert by shared pointer, so it lives as long as the question is open.
    // The empty task queued inside holds it a little longer, and its deleter uses deleteLater.
    alert->beginSheetModalForWindow(window(), [this, guard, chosen, alert](int code) {
        // The alert goes on a later turn, not inside its own click.
        platform::DispatchQueue::main()->async([alert] {});
        // Delete was added second, so its code is the first button's plus one. The guard is tested
        // before m_service, because the member must not be read once the controller has gone.
        if (code != appkit::Alert::kFirstButtonReturn + 1 || !guard || !m_service)
            return;
        for (const BackupPtr& data : chosen) {
            // Let go before its removal, so the observer and the status count are taken off while
            // the backup is still in the service's list.
            if (data == m_backupData)
                setBackupData(nullptr);
            CVNLog(QStringLiteral("Deleting the backup \"%1\"").arg(data->backupName()));
            // The rows are not touched here; the outline is rebuilt by updateBackupsTreeContent
            // when the service announces its changed list.
            m_service->removeBackupForKey(data->key());
        }
    });
}

// ----- closing

void CloudRestoreWindowController::cancelButtonPressed() {
    // Refuses here too and not only through the disabled button, for calls that come by another
    // way.
    if (m_restoreInProgress)
        return;
    cancelModalSheet();
}

void CloudRestoreWindowController::cleanupBindingsBeforeClosing() {
    // The table is emptied before the backup is let go, so it no longer holds songs of a backup
    // that is not current.
    if (m_songsModel)
        m_songsModel->setItems({});
    setBackupData(nullptr);
    // The backups outlive the sheet: the next one starts with none open.
    for (const BackupPtr& data : std::as_const(m_backupsTreeContent))
        data->setSelected(false);
}

// The common end for both ways of closing. The flag makes a second call, for instance one set off
// by the first, do nothing; showWindowAsModalSheetFromWindow clears it for the next showing.
void CloudRestoreWindowController::endSheet(bool stop) {
    if (m_ending)
        return;
    m_ending = true;
    // Done before the modal run is ended, so the backups are already released when
    // showWindowAsModalSheetFromWindow returns to its caller.
    cleanupBindingsBeforeClosing();
    CVNLog(QStringLiteral("Closing the sheet \"%1\"").arg(kInterfaceName));
    // Only the call that ends the modal run differs between the two ways; the clean-up is the
    // same.
    if (stop)
        CVNWidget::stopModalSheet();
    else
        CVNWidget::cancelModalSheet();
}

void CloudRestoreWindowController::cancelModalSheet() {
    // Used by the Cancel button and by Done in the results alert, even after a restore has
    // succeeded.
    endSheet(false);
}

void CloudRestoreWindowController::stopModalSheet() {
    endSheet(true);
}
