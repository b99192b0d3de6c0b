/*
 * Lists the playback controller's queue in a two-column table and hands the user's row choices
 * back to the controller. Changes in the watched controller keys lead to reloadQueue, which
 * rebuilds m_entries, resets the model and applies the selection index again. The model holds no
 * rows itself but reads the entries and the index from the view controller while painting, so both
 * must be up to date before a reset or repaint. The table's selected row and m_selectionIndex, the
 * current song, are separate: arrow keys move the first, while the second changes through
 * setSelectionIndex.
 */
#include "ui/library/MacUpNextQueueViewController.h"

#include "platform/appkit/Responder.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "ui/library/LibraryEventAction.h"
#include "ui/toolkit/CVNReadoutLabel.h"
#include "utilities/CVNKVOManager.h"
#include "utilities/CVNMediaItemSummaryData.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QVBoxLayout>

using platform::ObjectPtr;

// Keeps a bare pointer to its view controller, so it must not outlive it; the view controller's
// destructor deletes it.
class UpNextQueueModel : public QAbstractTableModel {
public:
    explicit UpNextQueueModel(MacUpNextQueueViewController* owner) : QAbstractTableModel(nullptr), m_owner(owner) {}
    // Called once m_entries has been replaced. The reset makes the view forget its rows and its
    // selection, which is why reloadQueue sets the selection again afterwards.
    void reset() {
        beginResetModel();
        endResetModel();
    }
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(m_owner->entries().size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_owner->entries().size())
            return {};
        const auto& entry = m_owner->entries()[index.row()];
        // Compared with the stored index, not the table's selection, so the bold font and the ▶
        // stay on the current song while the user moves through other rows.
        const bool current = quint64(index.row()) == m_owner->selectionIndex();
        if (role == Qt::FontRole && current) {
            QFont font;
            font.setBold(true);
            return font;
        }
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::ToolTipRole)
            return {};
        if (index.column() == 0)
            return current ? QStringLiteral("▶") : QString::number(index.row() + 1);
        // With artist "A" and album "B" the cell reads "Title  ·  A – B", and with no artist
        // "Title  ·  B". The tooltip puts the same detail on a second line; with neither, both
        // show the bare title.
        QStringList detail;
        for (const QString& s : {entry.artist, entry.album})
            if (!s.isEmpty())
                detail.append(s);
        if (role == Qt::ToolTipRole || detail.isEmpty())
            return detail.isEmpty() ? entry.title
                                    : entry.title + QLatin1Char('\n') + detail.join(QStringLiteral(" – "));
        return entry.title + QStringLiteral("  ·  ") + detail.join(QStringLiteral(" – "));
    }

private:
    MacUpNextQueueViewController* m_owner;
};

const platform::ClassInfo& MacUpNextQueueViewController::staticClassInfo() {
    using U = MacUpNextQueueViewController;
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<U>(QStringLiteral("MacUpNextQueueViewController"),
                                      MacAudioBaseViewController::staticClassInfo())
            .property(QStringLiteral("selectionIndex"), &U::selectionIndex, &U::setSelectionIndex)
            .property(QStringLiteral("showPlaylistSummary"), &U::showPlaylistSummary, &U::setShowPlaylistSummary)
            .build();
    return info;
}

MacUpNextQueueViewController::MacUpNextQueueViewController() : m_kvoManager(std::make_shared<CVNKVOManager>()) {}

MacUpNextQueueViewController::~MacUpNextQueueViewController() {
    // Stops the observations while the members are still alive. A reload already queued holds a
    // weak pointer and finds nothing to call.
    m_kvoManager->removeAllKvos();
    // The model was made without a parent and setModel takes no ownership, so it has to be deleted
    // here.
    delete m_model;
}

// Every widget made here is a child of the returned view. The members that point to them are
// QPointers and turn null with the view, hence the null checks in the other methods.
QWidget* MacUpNextQueueViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("MacUpNextQueueViewController"));
    view->setAccessibleName(QObject::tr("Up Next"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Heading and playlist name share this container, so setShowPlaylistSummary can show or hide
    // both in one call.
    m_playlistInfo = new QWidget(view);
    m_playlistInfo->setObjectName(QStringLiteral("playlistInfoView"));
    auto* info = new QVBoxLayout(m_playlistInfo);
    info->setContentsMargins(8, 6, 8, 6);
    auto* heading = new QLabel(QObject::tr("Up Next"), m_playlistInfo);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    info->addWidget(heading);
    m_playlistNameLabel = new CVNReadoutLabel(QObject::tr("Playlist"), m_playlistInfo);
    m_playlistNameLabel->setObjectName(QStringLiteral("playlistNameLabel"));
    info->addWidget(m_playlistNameLabel);
    column->addWidget(m_playlistInfo);

    m_tableView = new QTableView(view);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setAccessibleName(QObject::tr("Up Next Queue"));
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->horizontalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tableView->verticalHeader()->setDefaultSectionSize(24);
    m_tableView->setShowGrid(false);
    m_tableView->setAlternatingRowColors(true);
    m_tableView->setWordWrap(false);
    m_model = new UpNextQueueModel(this);
    m_tableView->setModel(m_model);
    // Has to follow setModel, since the header has no sections to size before that. Column 1
    // stretches over the remaining width.
    m_tableView->setColumnWidth(0, 30);
    column->addWidget(m_tableView, 1);
    return view;
}

void MacUpNextQueueViewController::loadView() {
    MacAudioBaseViewController::loadView();
    // An index set before the table existed was merely stored; this applies it to the new table.
    setSelectionIndex(m_selectionIndex);
    // Weak, because widgets, actions and blocks keep these lambdas, and a strong pointer would
    // hold the view controller alive through its own view. shared_from_this needs a shared_ptr
    // owner, so this can't move to the constructor.
    std::weak_ptr<MacUpNextQueueViewController> weak =
        std::static_pointer_cast<MacUpNextQueueViewController>(shared_from_this());
    QObject::connect(m_tableView, &QAbstractItemView::doubleClicked, m_tableView, [weak] {
        if (auto me = weak.lock())
            me->doubleClickedTableView();
    });
    m_tableView->installEventFilter(new LibrarySpaceKeyFilter(m_tableView, [weak](const QString& text) {
        auto me = weak.lock();
        return !me || me->tableViewShouldTypeSelect(text);
    }));
    setShowPlaylistSummary(m_showPlaylistSummary);
    handleAction(QStringLiteral("moveUp:"), [weak](QObject*) {
        if (auto me = weak.lock())
            me->moveUp();
    });
    handleAction(QStringLiteral("moveDown:"), [weak](QObject*) {
        if (auto me = weak.lock())
            me->moveDown();
    });
    observeQueue();
    // A negative index is ignored and the last song stays marked; cast to quint64, -1 would become
    // a huge row number.
    setCurrentItemIndexChangedBlock(cvnBlock<Pane, int64_t>([weak](Pane, int64_t index) {
        if (auto me = weak.lock(); me && index >= 0)
            me->setSelectionIndex(quint64(index));
    }));
}

void MacUpNextQueueViewController::observeQueue() {
    const ObjectPtr controller = audioPlaybackController();
    if (!controller)
        return;
    std::weak_ptr<MacUpNextQueueViewController> weak =
        std::static_pointer_cast<MacUpNextQueueViewController>(shared_from_this());
    // One block serves all three keys and ignores which one changed, since reloadQueue reads them
    // all anyway. The Initial option asks for a first report, which fills the list without waiting
    // for a change.
    m_kvoManager->addKvoWithObject(
        controller, shared_from_this(),
        QStringList{QStringLiteral("playbackItemsPersistentIDArray"), QStringLiteral("playbackItemSummaryArray"),
                    QStringLiteral("playbackPlaylistName")},
        platform::KeyValueObservingOptionNew | platform::KeyValueObservingOptionInitial,
        CVNKeyValueObserverBlockMethodMainAsync, nullptr,
        [weak](const ObjectPtr&, const QString&, const ObjectPtr&, const platform::KeyValueChange&) {
            if (auto me = weak.lock())
                me->reloadQueue();
        });
}

void MacUpNextQueueViewController::reloadQueue() {
    const ObjectPtr controller = audioPlaybackController();
    QList<Entry> entries;
    QString name;
    if (controller) {
        const QVariantList ids = controller->valueForKey(QStringLiteral("playbackItemsPersistentIDArray")).toList();
        const QVariantList summaries = controller->valueForKey(QStringLiteral("playbackItemSummaryArray")).toList();
        name = controller->valueForKey(QStringLiteral("playbackPlaylistName")).toString();
        // The longer array sets the row count, so rows keep matching queue positions. With 5 ids
        // and 3 summaries there are 5 rows, the last two titled "Song 4" and "Song 5"; a summary
        // of another class gets the same kind of placeholder.
        const qsizetype count = std::max(ids.size(), summaries.size());
        for (qsizetype i = 0; i < count; ++i) {
            Entry entry;
            if (i < summaries.size())
                if (auto s = std::dynamic_pointer_cast<const CVNMediaItemSummaryData>(
                        summaries[i].value<platform::CodingPtr>())) {
                    entry.title = s->title();
                    entry.artist = s->artist();
                    entry.album = s->album();
                }
            if (entry.title.isEmpty())
                entry.title = QObject::tr("Song %1").arg(i + 1);
            entries.append(entry);
        }
    }
    // Must come before the model's reset, because the model reads this list directly.
    m_entries = entries;
    CVNTrace(QStringLiteral("Up-next list shows %1 songs%2")
                 .arg(entries.size())
                 .arg(entries.isEmpty() ? QString() : QStringLiteral(", the first \"%1\"").arg(entries.first().title)));
    if (m_playlistNameLabel)
        m_playlistNameLabel->setText(name);
    if (m_model)
        m_model->reset();
    // Restores the selection the reset dropped. An index past the end of the new list remains
    // stored and takes effect once a later reload is long enough.
    setSelectionIndex(m_selectionIndex);
}

// Observers are told by hand around the assignment, also when the value is unchanged or no table
// exists yet.
void MacUpNextQueueViewController::setSelectionIndex(quint64 index) {
    willChangeValueForKey(QStringLiteral("selectionIndex"));
    m_selectionIndex = index;
    didChangeValueForKey(QStringLiteral("selectionIndex"));
    if (!m_tableView || !m_model)
        return;
    if (index < quint64(m_entries.size())) {
        const QModelIndex at = m_model->index(int(index), 1);
        m_tableView->selectionModel()->setCurrentIndex(at,
                                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_tableView->scrollTo(at);
    } else {
        m_tableView->selectionModel()->clearSelection();
    }
    // The marks depend on m_selectionIndex and no dataChanged is sent, so the whole viewport is
    // repainted to clear the old row and mark the new one.
    m_tableView->viewport()->update();
}

void MacUpNextQueueViewController::setShowPlaylistSummary(bool show) {
    m_showPlaylistSummary = show;
    if (m_playlistInfo)
        m_playlistInfo->setVisible(show);
}

int MacUpNextQueueViewController::selectedRow() const {
    if (!m_tableView)
        return -1;
    // The table selects whole rows and one at a time, so the first entry is the sole one.
    const auto rows = m_tableView->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Leaves m_selectionIndex alone: the mark moves when the changed-index block set in loadView
// reports the new song.
void MacUpNextQueueViewController::doubleClickedTableView() {
    const int row = selectedRow();
    if (row < 0)
        return;
    if (setCurrentItemIndexHandler)
        setCurrentItemIndexHandler(row);
    else if (auto apc = std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController()))
        apc->setCurrentItemIndex(row);
}

// With the current song in row 2, Space on row 2 toggles play and pause, and Space on row 4 asks
// for item 4. With no row selected nothing happens, but the answer is still false.
bool MacUpNextQueueViewController::tableViewShouldTypeSelect(const QString& characters) {
    if (characters != QStringLiteral(" "))
        return true;
    const int row = selectedRow();
    if (row >= 0 && quint64(row) == m_selectionIndex) {
        if (playPauseCommand)
            playPauseCommand();
        else
            appkit::sendAction(QStringLiteral("playPauseMenuItemSelected:"), nullptr, m_tableView);
    } else if (row >= 0) {
        doubleClickedTableView();
    }
    return false;
}

bool MacUpNextQueueViewController::queueHasFocus() const {
    // Asks the table's own window, which remembers its focus widget even while it is inactive. The
    // table's parent counts as the queue too.
    QWidget* focus = m_tableView ? m_tableView->window()->focusWidget() : nullptr;
    return focus && (focus == m_tableView.data() || focus == m_tableView->parentWidget());
}

bool MacUpNextQueueViewController::respondsToAction(const QString& action) const {
    if (action == QStringLiteral("moveUp:") || action == QStringLiteral("moveDown:"))
        return queueHasFocus() && MacAudioBaseViewController::respondsToAction(action);
    return MacAudioBaseViewController::respondsToAction(action);
}

void MacUpNextQueueViewController::handleKeyboardEquivalentWithArrowKey(int key) {
    if (!queueHasFocus())
        return;
    // The table moves its own selection, stopping at the ends. sendEvent returns after delivery,
    // so the event may live on the stack; queueHasFocus has already ruled out a null table.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(m_tableView, &press);
}
