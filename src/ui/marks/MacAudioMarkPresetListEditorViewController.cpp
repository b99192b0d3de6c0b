/*
 * Lets the user edit the list of mark label presets and the switches for how marks behave in
 * playback. The table keeps no copy of the presets: its model asks the configuration record each
 * time, edits go back to the record and are saved asynchronously, and a change to the list resets
 * the model. Dragged rows travel as an archived index set and are checked again against the list
 * before they move. The settings pane embeds this list and ties its checkboxes to the playback
 * controller's mode bits, with observations bringing outside changes back to the boxes.
 */
#include "ui/marks/MacAudioMarkPresetListEditorViewController.h"

#include "model/CVNAudioMarkLabel.h"
#include "model/CVNConfigData.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/UserDefaults.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "ui/toolkit/CVNViewEnhancements.h"
#include "ui/toolkit/PRPAlertView.h"
#include "utilities/CVNKVOManager.h"
#include "utilities/CVNPerformBlock.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDropEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

using platform::ObjectPtr;
using PresetPtr = std::shared_ptr<CVNAudioMarkLabel>;

namespace {

// The key is read as Latin-1, so it must not hold characters outside that set; such text needs a
// QString literal instead.
QString loc(const char* key) {
    return platform::localizedString(QString::fromLatin1(key));
}

// The archived form of a set of row indexes: its ranges, each as location and length.
class RowIndexSet : public platform::Coding {
public:
    // The archive carries this name and rowsFromPasteboard() registers the decoder under it, so
    // both sides have to use the same one.
    static inline const QString kClassName = QStringLiteral("NSIndexSet");
    // Bounds both the positions and the total number of rows, so that a short archive naming a
    // huge range is refused before it is expanded into a list.
    static constexpr qint64 kMaxIndexes = 1 << 20;

    // The rows must be ascending and without duplicates: encoding joins neighbours by comparing
    // each row with the one before it, and decoding refuses ranges that go backwards.
    explicit RowIndexSet(QList<qsizetype> rows) : m_rows(std::move(rows)) {}
    const QList<qsizetype>& rows() const { return m_rows; }

    QString archiveClassName() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override {
        QVariantList ranges;
        // Each pass takes one run of consecutive rows. Rows 1, 2, 3, 7 become the pairs (1, 3) and
        // (7, 1), written as the flat list 1, 3, 7, 1 with a range count of 2.
        for (qsizetype i = 0; i < m_rows.size();) {
            qsizetype j = i + 1;
            while (j < m_rows.size() && m_rows[j] == m_rows[j - 1] + 1)
                ++j;
            ranges << QVariant(qint64(m_rows[i])) << QVariant(qint64(j - i));
            i = j;
        }
        coder.encodeInt64(ranges.size() / 2, QStringLiteral("NSRangeCount"));
        coder.encodeObject(ranges, QStringLiteral("NSRangeData"));
    }

    // Reads only ascending, disjoint ranges of non-negative integers within a bounded total.
    static platform::CodingPtr decode(platform::KeyedUnarchiver& coder) {
        const QVariant count = coder.decodeObjectForKey(QStringLiteral("NSRangeCount"));
        const QVariant data = coder.decodeObjectForKey(QStringLiteral("NSRangeData"));
        if (!count.canConvert<qint64>() || data.metaType().id() != QMetaType::QVariantList) {
            coder.failWithReason(QStringLiteral("the index set is malformed"));
            return nullptr;
        }
        const QVariantList ranges = data.toList();
        // This also rules out a list of odd length, so the loop below can read ranges[i + 1]
        // without a further check.
        if (ranges.size() != count.toLongLong() * 2) {
            coder.failWithReason(QStringLiteral("the index set's range count is wrong"));
            return nullptr;
        }
        QList<qsizetype> rows;
        // The lowest location the next range may start at. Beginning at 0, it refuses negative
        // locations.
        qint64 next = 0;
        for (qsizetype i = 0; i < ranges.size(); i += 2) {
            const QVariant& a = ranges[i];
            const QVariant& b = ranges[i + 1];
            // The stored types are checked because toLongLong() would also convert text or
            // fractions into a number.
            const bool integers = (a.metaType().id() == QMetaType::LongLong || a.metaType().id() == QMetaType::Int ||
                                   a.metaType().id() == QMetaType::ULongLong) &&
                                  (b.metaType().id() == QMetaType::LongLong || b.metaType().id() == QMetaType::Int ||
                                   b.metaType().id() == QMetaType::ULongLong);
            const qint64 location = a.toLongLong(), length = b.toLongLong();
            // Location and length are each held to the limit before they are used in a loop or a
            // sum, so the additions here and below cannot overflow.
            if (!integers || location < next || length <= 0 || length > kMaxIndexes || location > kMaxIndexes ||
                rows.size() + length > kMaxIndexes) {
                coder.failWithReason(QStringLiteral("the index set holds an invalid range"));
                return nullptr;
            }
            for (qint64 k = 0; k < length; ++k)
                rows.append(qsizetype(location + k));
            // The extra 1 asks for a gap between ranges, since the encoder would have joined
            // touching ones. After location 1 and length 3, which cover rows 1 to 3, the next
            // range may start at 5; one starting at 4 is refused.
            next = location + length + 1;
        }
        return std::make_shared<RowIndexSet>(std::move(rows));
    }

private:
    QList<qsizetype> m_rows;
};

} // namespace

// The table's rows: the configuration record's presets, read afresh for every question.
class MacAudioMarkPresetListModel : public QAbstractTableModel {
public:
    explicit MacAudioMarkPresetListModel(MacAudioMarkPresetListEditorViewController* owner) : m_owner(owner) {}

    // Nothing happens between the two calls because the model stores no rows; the reset makes the
    // view ask again. It also clears the view's selection, so callers that want to keep a
    // selection have to set it again afterwards.
    void reload() {
        beginResetModel();
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        // A valid parent has no children: the table is flat, and Qt asks this question for cells
        // as well.
        return parent.isValid() ? 0 : int(m_owner->presets().size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        static const char* titles[] = {"Label", "Short Label", "Color"};
        return loc(titles[section]);
    }
    // Both reading and editing go through this mapping, so a column shows and changes the same
    // attribute. A new column needs its own case here, or it would fall through to the colour.
    static QString keyOfColumn(int column) {
        return column == 0   ? QStringLiteral("label")
               : column == 1 ? QStringLiteral("shortLabel")
                             : QStringLiteral("colorName");
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return {};
        const auto presets = m_owner->presets();
        // The view may ask about a row it knew before the list shrank, so the row is checked
        // against the list just fetched.
        if (index.row() < 0 || index.row() >= presets.size())
            return {};
        QVariant value;
        const auto preset = presets[index.row()];
        cvnPerformBlockAndWait(preset, [&] { value = preset->valueForKey(keyOfColumn(index.column())); });
        return platform::isNilOrNull(value) ? QVariant(QString()) : value;
    }
    // The edit is stored as text, saved asynchronously and announced for the one cell. Unlike
    // reload(), this leaves the selection alone. A row that has since disappeared is refused.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        const auto presets = m_owner->presets();
        if (role != Qt::EditRole || index.row() < 0 || index.row() >= presets.size())
            return false;
        const auto preset = presets[index.row()];
        const QString key = keyOfColumn(index.column());
        cvnPerformBlockAndWait(preset, [&] { preset->setValueForKey(value.toString(), key); });
        cvnSaveContextAsync(preset);
        emit dataChanged(index, index);
        return true;
    }
    // Drops are enabled for the invalid index too, which stands for the empty area below the last
    // row. Editing and dragging need a real cell.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags f = QAbstractTableModel::flags(index) | Qt::ItemIsDropEnabled;
        if (index.isValid())
            f |= Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
        return f;
    }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override { return {MacAudioMarkPresetListEditorViewController::entityName()}; }
    QMimeData* mimeData(const QModelIndexList& indexes) const override {
        // Qt passes one index per cell, so selecting rows 3 and 1 gives each row three times. The
        // duplicates are dropped and the rest sorted to 1, 3, as RowIndexSet needs them.
        QList<qsizetype> rows;
        for (const QModelIndex& i : indexes)
            if (!rows.contains(i.row()))
                rows.append(i.row());
        std::sort(rows.begin(), rows.end());
        return MacAudioMarkPresetListEditorViewController::pasteboardItemForRows(rows);
    }

private:
    MacAudioMarkPresetListEditorViewController* m_owner;
};

namespace {

// Rows move only within this table: a drop from elsewhere is refused, and a drop onto a row lands above it.
class PresetTableView : public QTableView {
public:
    PresetTableView(MacAudioMarkPresetListEditorViewController* owner, QWidget* parent)
        : QTableView(parent), m_owner(owner) {}

protected:
    bool acceptable(const QDropEvent* event) const {
        return event->source() == this &&
               event->mimeData()->hasFormat(MacAudioMarkPresetListEditorViewController::entityName());
    }
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (!acceptable(event))
            return event->ignore();
        // The base handler runs first for its drop indicator and scrolling, but it may settle the
        // event its own way. The move action and the accept are therefore set after it.
        QTableView::dragEnterEvent(event);
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (!acceptable(event))
            return event->ignore();
        QTableView::dragMoveEvent(event);
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
    // The base handler is not called, so the model's own drop handling never runs; acceptDrop()
    // does the move. A drop outside the rows keeps the row count as its target and so appends.
    void dropEvent(QDropEvent* event) override {
        const QModelIndex index = indexAt(event->position().toPoint());
        qsizetype row = model()->rowCount();
        if (index.isValid()) {
            const QRect rect = visualRect(index);
            // The bottom quarter of a row counts as the gap below it. With row 2 at y 60 to 89 and
            // 30 high, the limit is 89 - 7 = 82: a drop at 80 goes above row 2, one at 85 goes in
            // front of row 3.
            row = index.row() + (event->position().y() > rect.bottom() - rect.height() / 4 ? 1 : 0);
        }
        if (m_owner->acceptDrop(event->mimeData(), row, event->source())) {
            event->setDropAction(Qt::CopyAction); // the rows moved already; the view removes nothing
            event->accept();
        } else {
            event->ignore();
        }
        // The base handler would have ended the dragging state; since it is skipped, the state is
        // reset here and the indicator repainted away.
        setState(NoState);
        viewport()->update();
    }

private:
    MacAudioMarkPresetListEditorViewController* m_owner;
};

} // namespace

const platform::ClassInfo& MacAudioMarkPresetListEditorViewController::staticClassInfo() {
    static const platform::ClassInfo info = platform::ClassInfoBuilder<MacAudioMarkPresetListEditorViewController>(
                                                QStringLiteral("MacAudioMarkPresetListEditorViewController"),
                                                MacPreferencesBaseViewController::staticClassInfo())
                                                .build();
    return info;
}

MacAudioMarkPresetListEditorViewController::MacAudioMarkPresetListEditorViewController()
    : m_kvoManager(CVNKVOManager::kvoManager()) {}

// The observation's block holds the controller weakly, so a delivery that still arrives after this
// finds nothing to update.
MacAudioMarkPresetListEditorViewController::~MacAudioMarkPresetListEditorViewController() {
    m_kvoManager->removeAllKvos();
}

QString MacAudioMarkPresetListEditorViewController::entityName() {
    return CVNAudioMarkLabel::kEntityName;
}

// The caller receives ownership of the returned data. If archiving fails, the data lacks the
// format, and the checks for it on the way back refuse the drop.
QMimeData* MacAudioMarkPresetListEditorViewController::pasteboardItemForRows(const QList<qsizetype>& rows) {
    auto* data = new QMimeData;
    const platform::CodingPtr set = std::make_shared<RowIndexSet>(rows);
    if (const auto archive = platform::KeyedArchiver::archivedDataWithRootObject(QVariant::fromValue(set)))
        data->setData(entityName(), *archive);
    return data;
}

// A result holds at least one row, in ascending order: data of another kind, a failed decode and
// an empty set all give nullopt. The rows are not compared with the table here; acceptDrop() does
// that.
std::optional<QList<qsizetype>> MacAudioMarkPresetListEditorViewController::rowsFromPasteboard(const QMimeData* data) {
    if (!data || !data->hasFormat(entityName()))
        return std::nullopt;
    platform::KeyedUnarchiver unarchiver;
    unarchiver.setClass(RowIndexSet::kClassName, &RowIndexSet::decode);
    const auto root = unarchiver.unarchiveObjectWithData(data->data(entityName()));
    if (!root || root->metaType() != QMetaType::fromType<platform::CodingPtr>())
        return std::nullopt;
    const auto set = std::dynamic_pointer_cast<const RowIndexSet>(root->value<platform::CodingPtr>());
    if (!set || set->rows().isEmpty())
        return std::nullopt;
    return set->rows();
}

// Turns a gap in the present list into an index in the list with the moved rows taken out, by
// subtracting the moved rows that lie above the gap. Moving rows 1 and 3 of A B C D E F to gap 5
// gives 5 - 2 = 3: A C E F remain, and B D go in at 3, making A C E B D F.
qsizetype MacAudioMarkPresetListEditorViewController::moveDestination(const QList<qsizetype>& rows, qsizetype dropRow) {
    qsizetype above = 0;
    for (qsizetype row : rows)
        if (row < dropRow)
            ++above;
    return dropRow - above;
}

std::shared_ptr<CVNConfigData> MacAudioMarkPresetListEditorViewController::configData() {
    const auto store = cvnMediaController();
    return store ? store->configData() : nullptr;
}

// The list is copied out while the call waits for the record's block. Without a record it is
// empty, which callers see as a row out of range.
QList<PresetPtr> MacAudioMarkPresetListEditorViewController::presets() {
    QList<PresetPtr> list;
    if (const auto config = configData())
        cvnPerformBlockAndWait(config, [&] { list = config->audioMarkLabels(); });
    return list;
}

// With several rows selected, this is the first one the selection model lists, which need not be
// the topmost. The Remove and Update buttons act on this row; -1 means none.
qsizetype MacAudioMarkPresetListEditorViewController::selectionIndex() const {
    if (!m_tableView || !m_tableView->selectionModel())
        return -1;
    const QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// A negative row clears the selection. Qt ignores a row past the end, so a stale number after a
// reload selects nothing.
void MacAudioMarkPresetListEditorViewController::setSelectionIndex(qsizetype row) {
    if (!m_tableView)
        return;
    if (row < 0)
        m_tableView->clearSelection();
    else
        m_tableView->selectRow(int(row));
}

QWidget* MacAudioMarkPresetListEditorViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("MacAudioMarkPresetListEditorViewController"));
    view->setAccessibleName(loc("Mark Label Presets"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    m_model = new MacAudioMarkPresetListModel(this);
    auto* table = new PresetTableView(this, view);
    // A Qt view does not own its model, so the table is made its parent and destroys it along with
    // itself.
    m_model->setParent(table);
    m_tableView = table;
    table->setObjectName(QStringLiteral("tableView"));
    table->setAccessibleName(loc("Mark Label Presets"));
    table->setModel(m_model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setDragEnabled(true);
    table->setAcceptDrops(true);
    table->setDragDropMode(QAbstractItemView::DragDrop);
    table->setDefaultDropAction(Qt::MoveAction);
    table->setDragDropOverwriteMode(false);
    table->setDropIndicatorShown(true);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setColumnWidth(0, 200);
    table->setColumnWidth(1, 90);
    column->addWidget(table, 1);
    auto* bar = new QHBoxLayout;
    auto button = [&](const char* name, const QString& title) {
        auto* b = new QPushButton(title, view);
        b->setObjectName(QString::fromLatin1(name));
        b->setAccessibleName(title);
        bar->addWidget(b);
        return b;
    };
    m_addButton = button("addButton", QStringLiteral("+"));
    // The button helper used the bare sign as the accessible name; this replaces it with words a
    // screen reader can speak.
    m_addButton->setAccessibleName(loc("Add Label"));
    m_removeButton = button("removeButton", QStringLiteral("−"));
    m_removeButton->setAccessibleName(loc("Remove Label"));
    bar->addStretch(1);
    m_updateExistingMarksButton = button("updateExistingMarksButton", loc("Update Existing Marks"));
    column->addLayout(bar);
    // The view is the receiver in these connections, so they end when it is destroyed.
    QObject::connect(m_addButton, &QPushButton::clicked, view, [this] { addButtonPressed(); });
    QObject::connect(m_removeButton, &QPushButton::clicked, view, [this] { removeButtonPressed(); });
    QObject::connect(m_updateExistingMarksButton, &QPushButton::clicked, view,
                     [this] { updateExistingMarksButtonClicked(); });
    return view;
}

void MacAudioMarkPresetListEditorViewController::loadView() {
    // The base call comes first: the table and its selection model, used right below, have to
    // exist by then.
    MacPreferencesBaseViewController::loadView();
    QObject::connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, m_tableView,
                     [this] { setupUpdateExistingMarksButton(); });
    // A model reset clears the selection without selectionChanged being sent, so the button needs
    // this second connection to notice.
    QObject::connect(m_model, &QAbstractItemModel::modelReset, m_tableView,
                     [this] { setupUpdateExistingMarksButton(); });
    // The list follows the record's presets however they change (here, in the menus, by a restore).
    if (const auto config = configData()) {
        const std::weak_ptr<MacAudioMarkPresetListEditorViewController> weak =
            std::static_pointer_cast<MacAudioMarkPresetListEditorViewController>(shared_from_this());
        m_kvoManager->addKvoWithObject(
            config, shared_from_this(), QStringLiteral("audioMarkLabels"), 0, CVNKeyValueObserverBlockMethodMainAsync,
            nullptr, [weak](const ObjectPtr&, const QString&, const ObjectPtr&, const platform::KeyValueChange&) {
                if (const auto me = weak.lock()) {
                    // The reset drops the selection, so the row number is taken before it and
                    // selected again after it. It is the position that is kept, not the preset
                    // that stood there.
                    const qsizetype row = me->selectionIndex();
                    me->m_model->reload();
                    me->setSelectionIndex(row);
                }
            });
    }
    setupUpdateExistingMarksButton();
}

// The button is enabled when the store finds at least one mark using the selected preset's label
// and short label. No selection, a missing store or a null in either label disables it.
void MacAudioMarkPresetListEditorViewController::setupUpdateExistingMarksButton() {
    if (!m_updateExistingMarksButton)
        return;
    const qsizetype row = selectionIndex();
    const auto list = presets();
    if (row < 0 || row >= list.size()) {
        m_updateExistingMarksButton->setEnabled(false);
        return;
    }
    QString label, shortLabel;
    bool hasLabel = false, hasShort = false;
    const auto preset = list[row];
    cvnPerformBlockAndWait(preset, [&] {
        const QVariant l = preset->valueForKey(QStringLiteral("label"));
        const QVariant s = preset->valueForKey(QStringLiteral("shortLabel"));
        hasLabel = !platform::isNilOrNull(l);
        hasShort = !platform::isNilOrNull(s);
        label = l.toString();
        shortLabel = s.toString();
    });
    const auto store = cvnMediaController();
    const qsizetype count =
        store && hasLabel && hasShort ? store->numberOfExistingMarksUsingPresetLabel(label, shortLabel) : 0;
    m_updateExistingMarksButton->setEnabled(count > 0);
}

void MacAudioMarkPresetListEditorViewController::addButtonPressed() {
    const auto config = configData();
    if (!config)
        return;
    const QString title = loc("New Label");
    bool created = false;
    // The preset is created and put at the head of the list within one block on the record. If
    // creation fails, created stays false and nothing is saved, selected or opened for editing.
    cvnPerformBlockAndWait(config, [&] {
        m_addedNewRow = true;
        const auto preset = CVNAudioMarkLabel::createInContext(config->managedObjectContext(), title);
        if (!preset) {
            m_addedNewRow = false;
            return;
        }
        config->insertObjectInAudioMarkLabelsAtIndex(preset, 0);
        created = true;
    });
    if (!created)
        return;
    cvnSaveContextAsync(config);
    // The list's observation is delivered later, so the table is reset here; index (0, 0) then
    // stands for the new preset, and its label opens for typing.
    m_model->reload();
    const QModelIndex first = m_model->index(0, 0);
    m_tableView->setCurrentIndex(first);
    m_tableView->selectRow(0);
    m_tableView->edit(first);
}

void MacAudioMarkPresetListEditorViewController::removeButtonPressed() {
    const qsizetype row = selectionIndex();
    const auto list = presets();
    const auto config = configData();
    if (row < 0 || row >= list.size() || !config)
        return;
    // The preset leaves the list and the store; marks that carry its label keep it.
    const auto preset = list[row];
    // The preset leaves the ordered list before it is deleted from its context, so the list does
    // not refer to a deleted object in between.
    cvnPerformBlockAndWait(config, [&] {
        config->removeAudioMarkLabelsObject(preset);
        if (const auto context = config->managedObjectContext())
            context->deleteObject(preset);
    });
    cvnSaveContextAsync(config);
    m_model->reload();
    // The list was fetched before the removal, so its size less 2 is the new last row. Of five
    // presets, removing row 1 selects the one that moved up into row 1, removing row 4 selects row
    // 3, and removing the sole preset gives -1, which clears the selection.
    setSelectionIndex(std::min<qsizetype>(row, list.size() - 2));
}

void MacAudioMarkPresetListEditorViewController::updateExistingMarksButtonClicked() {
    const qsizetype row = selectionIndex();
    const auto list = presets();
    const auto store = cvnMediaController();
    if (row < 0 || row >= list.size() || !store)
        return;
    const auto preset = list[row];
    QString label, shortLabel;
    cvnPerformBlockAndWait(preset, [&] {
        label = preset->label();
        shortLabel = preset->shortLabel();
    });
    // Alerts that use the default window during the update should appear over this pane's window.
    // The earlier default is remembered and put back right after the call.
    appkit::Window* remembered = PRPAlertView::defaultFromWindow();
    PRPAlertView::setDefaultFromWindow(qobject_cast<appkit::Window*>(view()->window()));
    const std::weak_ptr<MacAudioMarkPresetListEditorViewController> weak =
        std::static_pointer_cast<MacAudioMarkPresetListEditorViewController>(shared_from_this());
    // The completion may run after the pane has gone, so it holds the controller weakly. The marks
    // may have changed by then, and the button's count is taken again.
    store->updateExistingMarksToShortLabel(shortLabel, label, preset->managedObjectContext(), true, [weak] {
        if (const auto me = weak.lock())
            me->setupUpdateExistingMarksButton();
    });
    PRPAlertView::setDefaultFromWindow(remembered);
}

bool MacAudioMarkPresetListEditorViewController::acceptDrop(const QMimeData* data, qsizetype dropRow,
                                                            const QObject* source) {
    if (!source || source != m_tableView)
        return false;
    const auto rows = rowsFromPasteboard(data);
    const auto config = configData();
    if (!rows || !config)
        return false;
    bool moved = false;
    // Checking and moving happen in one block, so the rows are compared with the same list that is
    // changed. An early return leaves moved false, and the drop is refused with nothing saved.
    cvnPerformBlockAndWait(config, [&] {
        const qsizetype count = config->audioMarkLabels().size();
        // Rows from an archive are checked against the list before anything moves.
        for (qsizetype row : *rows)
            if (row < 0 || row >= count)
                return;
        // A drop row equal to the count is valid: it is the gap after the last preset.
        if (dropRow < 0 || dropRow > count)
            return;
        const qsizetype to = moveDestination(*rows, dropRow);
        config->moveAudioMarkLabelsObjectsAtIndexes(*rows, to);
        moved = true;
    });
    if (!moved)
        return false;
    cvnSaveContextAsync(config);
    m_model->reload();
    m_tableView->clearSelection();
    // The moved rows now stand together from this index on, so they are selected as one run: rows
    // 1 and 3 dropped at gap 5 are selected again as rows 3 and 4.
    const qsizetype to = moveDestination(*rows, dropRow);
    for (qsizetype k = 0; k < rows->size(); ++k)
        m_tableView->selectionModel()->select(m_model->index(int(to + k), 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    return true;
}

// ----- the Audiomarks pane

const platform::ClassInfo& MacMarksSettingsViewController::staticClassInfo() {
    using C = MacMarksSettingsViewController;
    // Both properties are marked manual because setBit() announces their changes itself, and does
    // so when the value really differs.
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<C>(QStringLiteral("MacMarksSettingsViewController"),
                                      MacAudioBaseViewController::staticClassInfo())
            .property(QStringLiteral("autoPlayEnabled"), &C::autoPlayEnabled, &C::setAutoPlayEnabled)
            .property(QStringLiteral("playNextEnabled"), &C::playNextEnabled, &C::setPlayNextEnabled)
            .manual(QStringLiteral("autoPlayEnabled"))
            .manual(QStringLiteral("playNextEnabled"))
            .build();
    return info;
}

MacMarksSettingsViewController::MacMarksSettingsViewController() : m_kvoManager(CVNKVOManager::kvoManager()) {
    // A registered default is a fallback: a value stored under the same key takes precedence over
    // it.
    platform::UserDefaults::standard().registerDefaults(
        {{kAutoLoopVideoURLKey, QStringLiteral("https://vellora.app/videos/auto-loop-between-marks/")}});
}

MacMarksSettingsViewController::~MacMarksSettingsViewController() {
    m_kvoManager->removeAllKvos();
}

std::shared_ptr<MacAudioMarkPresetListEditorViewController> MacMarksSettingsViewController::presetListViewController() {
    if (!m_presetList)
        m_presetList = std::make_shared<MacAudioMarkPresetListEditorViewController>();
    return m_presetList;
}

QWidget* MacMarksSettingsViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("MacMarksSettingsViewController"));
    view->setAccessibleName(loc("Audiomarks"));
    auto* column = new QVBoxLayout(view);
    auto* selection = new QGroupBox(loc("Mark Selection"), view);
    auto* boxes = new QVBoxLayout(selection);
    auto check = [&](const char* name, const QString& title, QWidget* parent, QLayout* layout) {
        auto* b = new QCheckBox(title, parent);
        b->setObjectName(QString::fromLatin1(name));
        b->setAccessibleName(title);
        layout->addWidget(b);
        return b;
    };
    m_autoPlayButton = check("autoPlayButton", loc("Auto play when a mark is selected"), selection, boxes);
    m_playNextButton =
        check("playNextButton", loc("Play next: a mark selected during playback plays next"), selection, boxes);
    auto* video = new QPushButton(loc("Watch: looping between marks automatically"), selection);
    video->setObjectName(QStringLiteral("autoLoopVideoButton"));
    video->setAccessibleName(video->text());
    video->setFlat(true);
    boxes->addWidget(video, 0, Qt::AlignLeft);
    column->addWidget(selection);
    m_displayAudiomarksButton = check("displayAudiomarksButton", loc("Show marks on the waveform"), view, column);
    // This state lasts until setupDisplayAudiomarks() reads the playback controller; without a
    // controller the box stays checked.
    m_displayAudiomarksButton->setChecked(true);
    m_displayAudiomarksButton->setToolTip(loc("Shows the marks' labels and notes over the waveform while the song plays."));
    auto* presets = new QGroupBox(loc("Mark Labels"), view);
    auto* presetsColumn = new QVBoxLayout(presets);
    m_presetListContainerView = new QWidget(presets);
    m_presetListContainerView->setObjectName(QStringLiteral("presetListContainerView"));
    presetsColumn->addWidget(m_presetListContainerView);
    column->addWidget(presets, 1);
    // clicked is sent for the user's action but not for setChecked(), so refreshing the boxes from
    // the controller does not run these handlers again.
    QObject::connect(m_autoPlayButton, &QCheckBox::clicked, view, [this](bool on) { setAutoPlayEnabled(on); });
    QObject::connect(m_playNextButton, &QCheckBox::clicked, view, [this](bool on) { setPlayNextEnabled(on); });
    QObject::connect(video, &QPushButton::clicked, view, [this] { autoLoopVideoButtonPressed(); });
    // The choice is written to the configuration record, while the box is refreshed from the
    // playback controller's property. Without a store or record the click writes nothing.
    QObject::connect(m_displayAudiomarksButton, &QCheckBox::clicked, view, [this](bool on) {
        const auto store = cvnMediaController();
        if (const auto config = store ? store->configData() : nullptr)
            cvnPerformBlockAndWait(config, [&] { config->setDisplayAudioMarksDuringPlaybackAsBool(on); });
    });
    return view;
}

void MacMarksSettingsViewController::setupDisplayAudiomarks() {
    const auto apc = std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
    if (apc && m_displayAudiomarksButton)
        m_displayAudiomarksButton->setChecked(apc->displayAudioMarksDuringPlayback());
}

void MacMarksSettingsViewController::loadView() {
    MacAudioBaseViewController::loadView();
    if (const auto apc = audioPlaybackController()) {
        const std::weak_ptr<MacMarksSettingsViewController> weak =
            std::static_pointer_cast<MacMarksSettingsViewController>(shared_from_this());
        m_kvoManager->addKvoWithObject(
            apc, shared_from_this(), QStringLiteral("markSelectionMode"), 0, CVNKeyValueObserverBlockMethodMainAsync,
            nullptr, [weak](const ObjectPtr&, const QString&, const ObjectPtr&, const platform::KeyValueChange&) {
                if (const auto me = weak.lock())
                    me->setupMarkSelectionMode();
            });
        m_kvoManager->addKvoWithObject(
            apc, shared_from_this(), QStringLiteral("displayAudioMarksDuringPlayback"), 0,
            CVNKeyValueObserverBlockMethodMainAsync, nullptr,
            [weak](const ObjectPtr&, const QString&, const ObjectPtr&, const platform::KeyValueChange&) {
                if (const auto me = weak.lock())
                    me->setupDisplayAudiomarks();
            });
    }
    // The observations are added with no options and so bring no initial value; these two calls
    // set the boxes for the first time.
    setupMarkSelectionMode();
    setupDisplayAudiomarks();
    CVNViewEnhancements::addAutoLayoutSubview(m_presetListContainerView, presetListViewController()->view());
}

void MacMarksSettingsViewController::setupMarkSelectionMode() {
    const auto apc = std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
    if (!apc)
        return;
    // One reading of the mode serves both switches. Passing its bits to the setters writes nothing
    // back, because setBit() finds them already as asked.
    const uint64_t mode = apc->markSelectionMode();
    setAutoPlayEnabled(mode & CVNMarkSelectionModeAutoPlay);
    setPlayNextEnabled(mode & CVNMarkSelectionModePlayNext);
}

// Brings three places to the same state: the observed member, the checkbox if the view has been
// made, and the controller's mode. Each is handled on its own, so a box or mode that differs is
// still corrected when the member already matches.
void MacMarksSettingsViewController::setBit(bool& member, const QString& key, uint64_t bit, bool on) {
    if (member != on) {
        willChangeValueForKey(key);
        member = on;
        didChangeValueForKey(key);
    }
    if (auto* box = bit == CVNMarkSelectionModeAutoPlay ? m_autoPlayButton.data() : m_playNextButton.data())
        box->setChecked(on);
    const auto apc = std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
    if (!apc)
        return;
    const uint64_t mode = apc->markSelectionMode();
    // The mode is written when its bit differs, which ends the circle of a write being observed
    // and leading back here. The other bits are kept: turning on bit 2 in mode 1 gives 3, and
    // turning it off again gives 1.
    if (bool(mode & bit) != on)
        apc->setMarkSelectionMode(on ? (mode | bit) : (mode & ~bit));
}

void MacMarksSettingsViewController::setAutoPlayEnabled(bool on) {
    setBit(m_autoPlayEnabled, QStringLiteral("autoPlayEnabled"), CVNMarkSelectionModeAutoPlay, on);
}

void MacMarksSettingsViewController::setPlayNextEnabled(bool on) {
    setBit(m_playNextEnabled, QStringLiteral("playNextEnabled"), CVNMarkSelectionModePlayNext, on);
}

void MacMarksSettingsViewController::autoLoopVideoButtonPressed() {
    QDesktopServices::openUrl(QUrl(platform::UserDefaults::standard().stringForKey(kAutoLoopVideoURLKey)));
}
