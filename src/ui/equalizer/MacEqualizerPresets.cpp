/*
 * Shows the equalizer's presets in a window with two lists, one for presets that can be modified
 * and one for the rest. A list takes its rows from the controller and refreshes when the
 * controller announces a change. Loading, adding and deleting go through the controller, while
 * edited names and descriptions are written to the preset itself and then saved. A changed
 * selection holds back text editing for a short time, and an added preset leaves a flag set until
 * its name field takes the keyboard. Delayed blocks check that their list or chooser still exists
 * before touching it.
 */
#include "ui/equalizer/MacEqualizerPresets.h"

#include "equalizer/CVNEqualizerPreset.h"
#include "equalizer/EqualizerController.h"
#include "platform/appkit/Animation.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "ui/equalizer/EqualizerViewSupport.h"
#include "ui/toolkit/CVNViewEnhancements.h"
#include "ui/toolkit/PRPAlertView.h"
#include "utilities/CVNPerformBlock.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyleHints>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
using equalizerviews::loc;
using equalizerviews::named;
using equalizerviews::reasonOf;

QString locTable(const char* key) {
    return platform::localizedString(QString::fromLatin1(key), QStringLiteral("Localizable"), QString::fromLatin1(key));
}

// The system font of the small control size.
QFont smallFont() {
    // Two points below the application font but never under 8: 13 gives 11, and 9 gives 8. A font
    // set in pixels reports -1 as its point size and so also ends at 8.
    QFont font = QApplication::font();
    font.setPointSizeF(std::max(8.0, font.pointSizeF() - 2));
    return font;
}

// Sets the rows' heights again whenever the list's width changes (the descriptions wrap to it).
class RowHeightsOnResize : public QObject {
public:
    // The given parent owns the filter, so it lives as long as the list it is made for.
    RowHeightsOnResize(QObject* parent, std::function<void()> update) : QObject(parent), m_update(std::move(update)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            m_update();
        // False lets the resize go on to the watched widget, which still has to lay itself out.
        return false;
    }

private:
    std::function<void()> m_update;
};

} // namespace

// ----- name formatter

bool CVNMacEqualizerPresetNameFormatter::getObjectValue(QVariant* value, const QString& text,
                                                        QString* errorDescription) const {
    // Without a controller there is nothing to check against, and the text is accepted as it
    // stands.
    const auto controller = m_equalizerController.lock();
    if (controller) {
        platform::Error error;
        if (!controller->equalizerPresetValidNewName(m_preset.lock(), text, &error)) {
            // On a refusal only the reason is written; the value keeps what it held, so callers
            // must look at the result before using it.
            if (errorDescription)
                *errorDescription = reasonOf(error);
            return false;
        }
    }
    if (value)
        *value = text;
    // Clearing the reason keeps a message from an earlier refusal from being shown next to an
    // accepted name.
    if (errorDescription)
        errorDescription->clear();
    return true;
}

// ----- row

CVNMacEqualizerPresetTableCellView::CVNMacEqualizerPresetTableCellView(QWidget* parent) : QWidget(parent) {
    // Builds the two texts of a row as frameless line edits. They start read-only and become
    // typable only through setEditable, so a row looks like plain text until the list allows
    // editing.
    setObjectName(QStringLiteral("CVNMacEqualizerPresetTableCellView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 4);
    column->setSpacing(2);
    m_presetNameField = named(new QLineEdit(this), "presetNameField", loc("Preset Name"));
    m_presetDescriptionField = named(new QLineEdit(this), "presetDescriptionField", loc("Preset Description"));
    QFont bold = m_presetNameField->font();
    bold.setBold(true);
    m_presetNameField->setFont(bold);
    m_presetDescriptionField->setFont(smallFont());
    for (auto* f : {m_presetNameField.data(), m_presetDescriptionField.data()}) {
        f->setFrame(false);
        f->setReadOnly(true);
        // The row's own background shows through (selection, alternating rows).
        QPalette palette = f->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        f->setPalette(palette);
        f->setAttribute(Qt::WA_MacShowFocusRect, false);
        column->addWidget(f);
    }
    column->addStretch(1);
    // The filter sees the fields' mouse and focus events before they do, which is how a double
    // click on a text can become one on the row.
    m_presetNameField->installEventFilter(this);
    m_presetDescriptionField->installEventFilter(this);
    // A line edit reports the end of editing when it merely loses the focus, even if nothing could
    // be typed. The read-only check keeps such a report from starting a commit.
    connect(m_presetNameField, &QLineEdit::editingFinished, this, [this] {
        if (!m_presetNameField->isReadOnly())
            commitName();
    });
    connect(m_presetDescriptionField, &QLineEdit::editingFinished, this, [this] {
        if (!m_presetDescriptionField->isReadOnly())
            commitDescription();
    });
}

// The texts cover the row: a double click on them is the row's, except inside a text already being edited,
// where it selects a word as a text field's does.
bool CVNMacEqualizerPresetTableCellView::eventFilter(QObject* watched, QEvent* event) {
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (!field || (field != m_presetNameField && field != m_presetDescriptionField))
        return QWidget::eventFilter(watched, event);
    // Notes when a click gave a field the focus, for the double click test below. Focus by the Tab
    // key or from code does not start the clock.
    if (event->type() == QEvent::FocusIn && static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason)
        m_focusedByPointer.start();
    if (event->type() != QEvent::MouseButtonDblClick || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
        return QWidget::eventFilter(watched, event);
    // The first click of a double click on an editable text already gives it the focus, so the
    // focus alone cannot tell that the text was being edited before. With an interval of 400 ms,
    // focus gained by a click 150 ms ago belongs to this double click, and the row gets it; focus
    // gained 2 seconds ago means real editing.
    const bool focusedByThisClick =
        m_focusedByPointer.isValid() &&
        m_focusedByPointer.elapsed() <= QGuiApplication::styleHints()->mouseDoubleClickInterval();
    const bool editing = !field->isReadOnly() && field->hasFocus() && !focusedByThisClick;
    if (editing)
        return QWidget::eventFilter(watched, event);
    // Giving up the focus ends an edit in an editable field, so its text is committed before the
    // row's double click is acted on.
    if (field->hasFocus())
        field->clearFocus();
    emit doubleClicked();
    // True stops the event here; otherwise the line edit would also select the word under the
    // pointer.
    return true;
}

// The formatter keeps its own reference for checking names, so both are changed together.
void CVNMacEqualizerPresetTableCellView::setEqualizerController(
    const std::shared_ptr<EqualizerController>& controller) {
    m_equalizerController = controller;
    m_nameFormatter.setEqualizerController(controller);
}

// Puts another preset into the row; cells are reused, so this runs again on each refresh and
// replaces whatever the fields show. Null empties both texts.
void CVNMacEqualizerPresetTableCellView::setObjectValue(const std::shared_ptr<CVNEqualizerPreset>& preset) {
    m_preset = preset;
    m_nameFormatter.setPreset(preset);
    m_presetNameField->setText(preset ? preset->nameLocalized() : QString());
    m_presetDescriptionField->setText(preset ? preset->detailsLocalized() : QString());
    // Setting a text leaves the cursor at its end, which would scroll a long description to its
    // last words; the start is shown instead.
    m_presetDescriptionField->setCursorPosition(0);
}

void CVNMacEqualizerPresetTableCellView::setEditable(bool editable) {
    m_presetNameField->setReadOnly(!editable);
    m_presetDescriptionField->setReadOnly(!editable);
}

// Returns true when the name is saved or was not changed, and false when the preset is gone or the
// name is refused. A refusal puts the stored name back into the field, logs the reason and emits
// nameRefused with it.
bool CVNMacEqualizerPresetTableCellView::commitName(QString* errorDescription) {
    const auto preset = m_preset.lock();
    if (!preset)
        return false;
    const QString text = m_presetNameField->text();
    // The comparison is with the localized name, the same text setObjectValue put into the field.
    // An untouched field is thus neither checked nor saved, even where that text differs from the
    // stored name.
    if (text == preset->nameLocalized())
        return true;
    QVariant value;
    QString error;
    if (!m_nameFormatter.getObjectValue(&value, text, &error)) {
        m_presetNameField->setText(preset->nameLocalized());
        if (errorDescription)
            *errorDescription = error;
        CVNLog(QStringLiteral("Equalizer preset name refused: %1").arg(error));
        emit nameRefused(error);
        return false;
    }
    const std::weak_ptr<CVNEqualizerPreset> weak = preset;
    // The change is made through the preset's own perform call, and it is finished before the save
    // below is asked for.
    cvnPerformBlockAndWait(preset, [weak, name = value.toString()] {
        if (const auto p = weak.lock())
            p->setName(name);
    });
    cvnSaveContextAsync(preset);
    return true;
}

void CVNMacEqualizerPresetTableCellView::commitDescription() {
    const auto preset = m_preset.lock();
    // Unlike a name, a description goes through no check: any changed text is stored, an empty one
    // included.
    if (!preset || m_presetDescriptionField->text() == preset->detailsLocalized())
        return;
    const std::weak_ptr<CVNEqualizerPreset> weak = preset;
    cvnPerformBlockAndWait(preset, [weak, text = m_presetDescriptionField->text()] {
        if (const auto p = weak.lock())
            p->setDetails(text);
    });
    cvnSaveContextAsync(preset);
}

// ----- list

MacEqualizerPresetsViewController::MacEqualizerPresetsViewController(bool userDefinedPresets)
    : m_userDefinedPresets(userDefinedPresets) {
    // The timer ends the pause in editing that follows a selection change. It fires once per
    // start, and tableViewSelectionDidChange starts it anew.
    m_reenableTimer.setSingleShot(true);
    m_reenableTimer.setInterval(kRowEditingDelayMs);
    QObject::connect(&m_reenableTimer, &QTimer::timeout, [this] { reenableRowEditing(); });
}

MacEqualizerPresetsViewController::~MacEqualizerPresetsViewController() {
    m_reenableTimer.stop();
}

// Follows another controller, or none when null is given. This needs a list already owned by a
// shared pointer, as shared_from_this is used, so it cannot be called from the constructor.
void MacEqualizerPresetsViewController::setEqualizerController(const std::shared_ptr<EqualizerController>& controller) {
    // Setting the current controller again does nothing. Null counts as the current one when no
    // controller was set or the earlier one has gone.
    if (controller == m_equalizerController.lock() && (controller || m_equalizerController.expired()))
        return;
    m_equalizerController = controller;
    // The token of the earlier controller is dropped first, also when no new one follows, so two
    // controllers are not observed at once.
    m_presetsToken.reset();
    if (controller) {
        // A weak reference, because a strong one held by the observer block, which the list's own
        // token stands for, could keep the list alive through itself.
        const std::weak_ptr<platform::Object> weak = shared_from_this();
        m_presetsToken = platform::NotificationCenter::defaultCenter().addObserver(
            CVNEqualizerPresetsChangeNotification, controller, [weak, this](const platform::Notification&) {
                // The list's rows change when the presets do; the refresh waits for the store's change to end.
                platform::DispatchQueue::main()->async([weak, this] {
                    // The list may have gone between the notification and this later turn of the
                    // main queue, so it is looked up again before any member is used.
                    if (weak.lock())
                        reloadPresets();
                });
            });
    }
    reloadPresets();
}

void MacEqualizerPresetsViewController::setUserDefinedPresets(bool userDefined) {
    if (userDefined == m_userDefinedPresets)
        return;
    // Observers of the key are told before and after the write, so the value must change between
    // these two calls and not outside them.
    willChangeValueForKey(QStringLiteral("userDefinedPresets"));
    m_userDefinedPresets = userDefined;
    didChangeValueForKey(QStringLiteral("userDefinedPresets"));
    reloadPresets();
}

// For the user's list this gives "modifiable == 1", for the other "modifiable == 0". reloadPresets
// makes the same choice in code, so the two must stay in step.
QString MacEqualizerPresetsViewController::userDefinedPredicate() const {
    return QStringLiteral("modifiable == %1").arg(m_userDefinedPresets ? 1 : 0);
}

// Builds the table and its buttons. The accessible names and the buttons' visibility are taken
// from m_userDefinedPresets at this moment.
QWidget* MacEqualizerPresetsViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(m_userDefinedPresets ? QStringLiteral("userDefinedPresetsView")
                                             : QStringLiteral("predefinedPresetsView"));
    view->setAccessibleName(m_userDefinedPresets ? loc("User Defined Presets") : loc("Predefined Presets"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_tableView = named(new QTableWidget(0, 1, view), "tableView",
                        m_userDefinedPresets ? loc("User Defined Presets") : loc("Predefined Presets"));
    m_tableView->horizontalHeader()->hide();
    m_tableView->verticalHeader()->hide();
    // The only column fills the whole width, so a row's cell is as wide as the viewport that
    // heightOfRow measures.
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows can be selected at once, which is what lets the delete button remove more than
    // one preset.
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The table's own item editor stays off: the texts are edited in the line edits of the cell
    // widgets, and a second editor would open over them.
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setAlternatingRowColors(true);
    column->addWidget(m_tableView, 1);
    // The filter sits on the viewport, not the table, because the viewport's width is the one used
    // for wrapping and it also changes when a scroll bar appears.
    m_tableView->viewport()->installEventFilter(new RowHeightsOnResize(m_tableView, [this] {
        for (int row = 0; row < m_tableView->rowCount(); ++row)
            m_tableView->setRowHeight(row, int(heightOfRow(row)));
    }));
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(4, 0, 4, 4);
    m_addPresetButton = named(new QPushButton(QStringLiteral("+"), view), "addPresetButton", loc("Add Preset"));
    m_delPresetButton = named(new QPushButton(QStringLiteral("\u2212"), view), "delPresetButton", loc("Delete Preset"));
    m_addPresetButton->setToolTip(loc("Add a preset made of the current equalizer filters."));
    m_delPresetButton->setToolTip(loc("Delete the selected presets."));
    for (auto* b : {m_addPresetButton.data(), m_delPresetButton.data()}) {
        b->setFlat(true);
        b->setFixedSize(24, 22);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    // The predefined presets are neither added nor deleted from their list.
    m_addPresetButton->setVisible(m_userDefinedPresets);
    m_delPresetButton->setVisible(m_userDefinedPresets);
    // The view is the context of these connections, so they end with it and do not outlive the
    // widgets.
    QObject::connect(m_addPresetButton, &QPushButton::clicked, view, [this] { addButtonPressed(); });
    QObject::connect(m_delPresetButton, &QPushButton::clicked, view, [this] { delButtonPressed(); });
    QObject::connect(m_tableView, &QTableWidget::cellDoubleClicked, view,
                     [this](int row, int) { tableViewDoubleClickAction(row); });
    // Qt reports a selection change once, after the fact, so both steps run from it in this order:
    // first lock the texts, then start the time after which they open again.
    QObject::connect(m_tableView, &QTableWidget::itemSelectionChanged, view, [this] {
        tableViewSelectionIsChanging();
        tableViewSelectionDidChange();
    });
    return view;
}

// Rows can only be made once the table exists; an earlier refresh has just stored the presets.
void MacEqualizerPresetsViewController::loadView() {
    MacAudioBaseViewController::loadView();
    reloadPresets();
}

// Takes the presets of this list's kind from the controller and brings the table in line with
// them, reusing the cells of rows that stay. Without a controller the list becomes empty.
void MacEqualizerPresetsViewController::reloadPresets() {
    const auto controller = m_equalizerController.lock();
    QList<std::shared_ptr<CVNEqualizerPreset>> presets;
    if (controller)
        for (const auto& p : controller->equalizerPresets()) {
            bool modifiable = false;
            // The local flag is written by reference and read on the next line, so this must be
            // the waiting form of the call.
            cvnPerformBlockAndWait(p, [&] { modifiable = p->modifiable(); });
            if (modifiable == m_userDefinedPresets)
                presets.append(p);
        }
    // The former presets are kept to tell, at the end, which rows are new.
    const QList<std::shared_ptr<CVNEqualizerPreset>> previous = m_presets;
    // Stored before the table is checked, so the list knows its presets while it has no view yet;
    // heightOfRow below also reads them from here.
    m_presets = presets;
    if (!m_tableView)
        return;
    const QList<std::shared_ptr<CVNEqualizerPreset>> selected = selectedPresets();
    // Blocked until the method returns, including the selection of an added preset at its end. A
    // refresh therefore does not count as a selection change and does not lock the texts.
    const QSignalBlocker block(m_tableView);
    // Shrinking the table deletes the cells of the rows cut off; rows added at the end have no
    // cell yet and get one below.
    m_tableView->setRowCount(int(presets.size()));
    for (int row = 0; row < presets.size(); ++row) {
        auto* cell = cellAt(row);
        if (!cell) {
            cell = new CVNMacEqualizerPresetTableCellView;
            m_tableView->setCellWidget(row, 0, cell);
            // The row the cell shows now, not the one it was made for.
            QObject::connect(cell, &CVNMacEqualizerPresetTableCellView::doubleClicked, m_tableView, [this, cell] {
                for (int r = 0; r < m_tableView->rowCount(); ++r)
                    if (cellAt(r) == cell) {
                        m_tableView->selectRow(r);
                        tableViewDoubleClickAction(r);
                        return;
                    }
            });
        }
        cell->setEqualizerController(controller);
        cell->setObjectValue(presets[row]);
        cell->presetDescriptionField()->setPlaceholderText(locTable("Preset Description"));
        cell->presetNameField()->setToolTip(m_userDefinedPresets ? loc("Click to edit the preset name.") : QString());
        cell->presetDescriptionField()->setToolTip(m_userDefinedPresets ? loc("Click to edit the preset description.")
                                                                        : QString());
        // A refresh during the pause after a selection change must not open the texts early; the
        // row then stays read-only until reenableRowEditing runs.
        cell->setEditable(m_userDefinedPresets && shouldEditRow(row));
        m_tableView->setRowHeight(row, int(heightOfRow(row)));
        // The item shows nothing itself. It carries the preset's name for assistive technology,
        // since the visible texts live in the cell widget; setting it replaces and deletes the
        // item from the last refresh.
        m_tableView->setItem(row, 0, new QTableWidgetItem);
        m_tableView->item(row, 0)->setData(Qt::AccessibleTextRole, presets[row]->nameLocalized());
        if (selected.contains(presets[row]))
            m_tableView->selectRow(row);
    }
    // New rows are reported only after the whole table is filled, because the reaction can select
    // a row and scroll to it, which needs rows and heights in place. On the first load every row
    // is new.
    for (int row = 0; row < presets.size(); ++row)
        if (!previous.contains(presets[row]))
            tableViewDidAddRowView(row);
}

// Null before the view is made and for a row that has no cell yet, so callers test the result.
CVNMacEqualizerPresetTableCellView* MacEqualizerPresetsViewController::cellAt(int row) const {
    return m_tableView ? qobject_cast<CVNMacEqualizerPresetTableCellView*>(m_tableView->cellWidget(row, 0)) : nullptr;
}

QList<std::shared_ptr<CVNEqualizerPreset>> MacEqualizerPresetsViewController::selectedPresets() const {
    QList<std::shared_ptr<CVNEqualizerPreset>> selected;
    if (!m_tableView)
        return selected;
    // Goes through the rows in order, so the result follows the list and not the order in which
    // rows were clicked. Row numbers and m_presets must match here.
    for (int row = 0; row < m_presets.size(); ++row)
        if (m_tableView->selectionModel() && m_tableView->selectionModel()->isRowSelected(row, {}))
            selected.append(m_presets[row]);
    return selected;
}

double MacEqualizerPresetsViewController::heightOfRow(int row) const {
    if (row < 0 || row >= m_presets.size())
        return kMinimumRowHeight;
    const QString details = m_presets[row]->detailsLocalized();
    if (details.isEmpty())
        return kMinimumRowHeight;
    // The wrapping width is the viewport's less 110, but at least 10: a viewport of 440 gives 330,
    // one of 100 gives 10. Before the table exists 400 stands in, giving 290.
    const int width = std::max(10, (m_tableView ? m_tableView->viewport()->width() : 400) - 110);
    const QFontMetrics metrics(smallFont());
    // Measured in the same small font the description field uses. The very tall rectangle leaves
    // room for any number of wrapped lines.
    const double text =
        metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, details).height() + metrics.leading();
    // A wrapped text 42 high with no leading gives 42 + 25 + 6 = 73; a smaller sum than the
    // minimum height is raised to it.
    return std::max(kMinimumRowHeight, text + 25 + 6);
}

// Makes the texts of all rows read-only, so the click that selects a row does not go on to edit
// it. The flag also holds for rows filled in by a refresh meanwhile.
void MacEqualizerPresetsViewController::tableViewSelectionIsChanging() {
    m_disableRowEditing = true;
    for (int row = 0; row < m_presets.size(); ++row)
        if (auto* cell = cellAt(row))
            cell->setEditable(false);
}

void MacEqualizerPresetsViewController::tableViewSelectionDidChange() {
    // Each change starts the full delay again: with changes at 0 and 100 ms, editing returns one
    // delay after the second.
    m_reenableTimer.stop();
    m_reenableTimer.start();
}

void MacEqualizerPresetsViewController::reenableRowEditing() {
    m_disableRowEditing = false;
    // Only the list of the user's presets opens its texts; in the predefined list this leaves them
    // read-only.
    for (int row = 0; row < m_presets.size(); ++row)
        if (auto* cell = cellAt(row))
            cell->setEditable(m_userDefinedPresets);
    CVNLog(QStringLiteral("Equalizer preset rows may be edited again"));
}

// The row plays no part: the pause holds for the whole list. Whether the list may be edited at all
// is decided by the callers.
bool MacEqualizerPresetsViewController::shouldEditRow(int) const {
    return !m_disableRowEditing;
}

// Loads the preset of the row, asking first if unsaved filter changes would be lost. A row outside
// the list is ignored.
void MacEqualizerPresetsViewController::tableViewDoubleClickAction(int clickedRow) {
    if (clickedRow < 0 || clickedRow >= m_presets.size())
        return;
    const auto preset = m_presets[clickedRow];
    const auto controller = m_equalizerController.lock();
    if (!controller)
        return;
    const std::weak_ptr<platform::Object> weakSelf = shared_from_this();
    // The block may run long after the click, when the alert is answered. It therefore keeps the
    // preset's name rather than the preset, and looks up the list and the controller again. The
    // stored name is used for loading, the localized one only for the question.
    auto load = [weakSelf, this, name = preset->name()](PRPAlertView&) {
        if (!weakSelf.lock())
            return;
        if (const auto c = m_equalizerController.lock())
            c->equalizerLoadPresetNamed(name);
    };
    if (controller->equalizerPresetUnsaved()) {
        PRPAlertView::showWithTitle(loc("Load Preset"),
                                    loc("Unsaved changes to the equalizer filters will be lost. Load preset '%@'?")
                                        .replace(QStringLiteral("%@"), preset->nameLocalized()),
                                    loc("Cancel"), nullptr, loc("OK"), load);
        return;
    }
    // Nothing to confirm: the same block is run directly. It takes an alert only because the
    // alert's button handler must, and does not look at it.
    PRPAlertView dummy;
    load(dummy);
}

void MacEqualizerPresetsViewController::delButtonPressed() {
    // The presets that come with the application are never deleted.
    QList<std::shared_ptr<CVNEqualizerPreset>> selected;
    // The selection is filtered once more by the preset's own flag, so deletion does not depend on
    // the button being hidden in the predefined list.
    for (const auto& preset : selectedPresets()) {
        bool modifiable = false;
        cvnPerformBlockAndWait(preset, [&] { modifiable = preset->modifiable(); });
        if (modifiable)
            selected.append(preset);
    }
    if (selected.isEmpty())
        return;
    // A single preset is named in the question. The choice counts what is left after the filter,
    // so two selected rows with one deletable preset also give the named form.
    const QString message = selected.size() == 1 ? loc("Permanently delete the preset named '%@'?")
                                                       .replace(QStringLiteral("%@"), selected.first()->nameLocalized())
                                                 : loc("Permanently delete the selected presets?");
    // Names are collected now, so the question concerns exactly these presets even if the
    // selection changes while the alert is open.
    QStringList names;
    for (const auto& p : selected)
        names.append(p->name());
    const std::weak_ptr<platform::Object> weakSelf = shared_from_this();
    PRPAlertView::showWithTitle(loc("Delete Preset"), message, loc("Cancel"), nullptr, loc("OK"),
                                [weakSelf, this, names](PRPAlertView&) {
                                    if (!weakSelf.lock())
                                        return;
                                    if (const auto c = m_equalizerController.lock())
                                        for (const QString& name : names)
                                            c->equalizerRemovePresetNamed(name);
                                });
}

void MacEqualizerPresetsViewController::addButtonPressed() {
    const auto controller = m_equalizerController.lock();
    if (!controller)
        return;
    // Set before the preset is made, so the flag is already there when the new row arrives through
    // the change notification.
    m_addedPreset = true;
    platform::Error error;
    if (!controller->equalizerCreateUserDefinedPresetFromCurrentFiltersError(&error)) {
        // No row will follow a failure; a flag left set would make the next new row, from whatever
        // cause, start editing a name.
        m_addedPreset = false;
        PRPAlertView::showWithTitle(loc("Cannot Add Preset"), reasonOf(error), loc("OK"));
    }
}

// The row number is not used: what gets selected is the controller's preset basis, so the adding
// relies on the new preset having become that basis.
void MacEqualizerPresetsViewController::tableViewDidAddRowView(int) {
    if (m_addedPreset)
        selectPresetBasisAndEdit(true);
}

// Selects the row of the preset the current filters are based on and, if asked, starts editing its
// name. True means only that the name field has been given the keyboard; a plain selection also
// returns false.
bool MacEqualizerPresetsViewController::selectPresetBasisAndEdit(bool edit) {
    if (!m_tableView)
        return false;
    const auto controller = m_equalizerController.lock();
    const auto basis = controller ? controller->equalizerPresetBasis() : nullptr;
    // With no basis nothing may stay selected, or the list would point at a preset the filters do
    // not come from.
    if (!basis) {
        m_tableView->clearSelection();
        return false;
    }
    const int row = int(m_presets.indexOf(basis));
    // The basis belongs to the other list or has not arrived here yet. The added-preset flag is
    // left as it is, so a later refresh can try again.
    if (row < 0)
        return false;
    m_tableView->selectRow(row);
    m_tableView->scrollTo(m_tableView->model()->index(row, 0), QAbstractItemView::PositionAtCenter);
    auto* cell = edit ? cellAt(row) : nullptr;
    // A list still hidden (the window not yet shown, or the other list in front) cannot take the keyboard: the
    // added preset waits for the list to come up, or its name would not be ready for typing.
    if (!cell || !cell->presetNameField()->isVisible())
        return false;
    // The new preset's name is typed at once: editing is not held back by the selection just made.
    m_reenableTimer.stop();
    m_disableRowEditing = false;
    // Cleared only here, once the edit really begins, so the earlier returns leave an added preset
    // waiting.
    m_addedPreset = false;
    cell->setEditable(m_userDefinedPresets);
    // The window is activated before the focus is set, since keys go to the focused field of the
    // active window.
    cell->window()->activateWindow();
    cell->presetNameField()->setFocus(Qt::OtherFocusReason);
    // With the whole name selected, the first key typed replaces it.
    cell->presetNameField()->selectAll();
    CVNLog(QStringLiteral("Equalizer preset \"%1\" name ready for typing").arg(basis->nameLocalized()));
    return true;
}

// ----- chooser

MacEqualizerPresetsChooserViewController::MacEqualizerPresetsChooserViewController()
    : m_userDefinedList(MacAudioBaseViewController::make<MacEqualizerPresetsViewController>(true)),
      m_predefinedList(MacAudioBaseViewController::make<MacEqualizerPresetsViewController>(false)) {}

MacEqualizerPresetsChooserViewController::~MacEqualizerPresetsChooserViewController() = default;

void MacEqualizerPresetsChooserViewController::setEqualizerController(
    const std::shared_ptr<EqualizerController>& controller) {
    if (controller == m_equalizerController)
        return;
    // The chooser holds the controller strongly, while the two lists hold it weakly; the lists
    // depend on someone like the chooser keeping it alive.
    m_equalizerController = controller;
    setupEqualizerController();
}

void MacEqualizerPresetsChooserViewController::setupEqualizerController() {
    m_userDefinedList->setEqualizerController(m_equalizerController);
    m_predefinedList->setEqualizerController(m_equalizerController);
}

// The flag lives in the user's list alone, as that is the list whose add button is shown.
bool MacEqualizerPresetsChooserViewController::addedPreset() const {
    return m_userDefinedList->addedPreset();
}

void MacEqualizerPresetsChooserViewController::setAddedPreset(bool added) {
    m_userDefinedList->setAddedPreset(added);
}

QWidget* MacEqualizerPresetsChooserViewController::makeView() {
    auto* view = named(new QWidget, "MacEqualizerPresetsChooserViewController", loc("Equalizer Presets"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(8, 8, 8, 8);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_predefinedButton = named(new QPushButton(loc("Predefined"), view), "predefinedButton", loc("Predefined"));
    m_userDefinedButton = named(new QPushButton(loc("User Defined"), view), "userDefinedButton", loc("User Defined"));
    for (auto* b : {m_predefinedButton.data(), m_userDefinedButton.data()}) {
        b->setCheckable(true);
        // The buttons do not switch each other off by themselves; setupButtons sets both from the
        // list in front.
        b->setAutoExclusive(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    m_containerView = named(new QWidget(view), "containerView", loc("Presets"));
    column->addWidget(m_containerView, 1);
    QObject::connect(m_predefinedButton, &QPushButton::clicked, view, [this] { predefinedButtonPressed(); });
    QObject::connect(m_userDefinedButton, &QPushButton::clicked, view, [this] { userDefinedButtonPressed(); });
    return view;
}

void MacEqualizerPresetsChooserViewController::loadView() {
    appkit::ViewController::loadView();
    // Given to the lists before their views are loaded, so loading them already fills the rows.
    // For lists that have this controller it does nothing.
    setupEqualizerController();
    // Both lists are put into the container once and hidden; from then on switching only shows one
    // and hides the other.
    for (const auto& list : {m_userDefinedList, m_predefinedList}) {
        CVNViewEnhancements::addAutoLayoutSubview(m_containerView, list->view());
        list->view()->hide();
    }
    setUserDefined(false, false);
}

void MacEqualizerPresetsChooserViewController::setUserDefined(bool userDefined, bool animated) {
    m_userDefined = userDefined;
    // Asking for the view loads it if needed, so the container and the buttons exist before a list
    // is brought to the front.
    view();
    setCurrentVC(userDefined ? m_userDefinedList.get() : m_predefinedList.get(), animated);
    setupButtons();
}

void MacEqualizerPresetsChooserViewController::setupButtons() {
    if (!m_predefinedButton)
        return;
    // Both states are set from the list actually shown. A click has already toggled the clicked
    // button, and pressing the checked one would otherwise leave none checked.
    m_predefinedButton->setChecked(m_currentVC == m_predefinedList.get());
    m_userDefinedButton->setChecked(m_currentVC == m_userDefinedList.get());
}

void MacEqualizerPresetsChooserViewController::setCurrentVC(MacEqualizerPresetsViewController* list, bool animated) {
    // The list already in front stays as it is; fading it into itself would serve nothing.
    if (list == m_currentVC)
        return;
    QWidget* from = m_currentVC ? m_currentVC->view() : nullptr;
    QWidget* to = list->view();
    // On the first call there is no list to fade from, so the new one is shown at once even when
    // animation is asked for.
    if (animated && from)
        CVNViewEnhancements::transitionWithType(appkit::TransitionType::Fade, from, to,
                                                appkit::TransitionSubtype::FromRight, 0.2);
    else {
        if (from)
            from->hide();
        to->show();
    }
    m_currentVC = list;
}

// Brings forward the list that holds the controller's preset basis and selects it there. The work
// ends on the main queue, so nothing has changed yet when this returns.
void MacEqualizerPresetsChooserViewController::switchToListForPresetsBasis() {
    const auto controller = m_equalizerController;
    const auto basis = controller ? controller->equalizerPresetBasis() : nullptr;
    const std::weak_ptr<platform::Object> weakSelf = shared_from_this();
    if (!basis) {
        // Without a basis both lists drop their selection, and the one in front stays. Each list
        // asks for the basis again when the block runs.
        platform::DispatchQueue::main()->async([weakSelf, this] {
            if (!weakSelf.lock())
                return;
            m_userDefinedList->selectPresetBasisAndEdit(false);
            m_predefinedList->selectPresetBasisAndEdit(false);
        });
        return;
    }
    const std::weak_ptr<CVNEqualizerPreset> weakPreset = basis;
    // Whether the preset is modifiable is read through its own perform call; the answer is then
    // carried as a plain value to the main queue, where the widgets are touched.
    cvnPerformBlock(basis, [weakSelf, weakPreset, this] {
        const auto preset = weakPreset.lock();
        if (!preset)
            return;
        const bool modifiable = preset->modifiable();
        platform::DispatchQueue::main()->async([weakSelf, weakPreset, modifiable, this] {
            if (!weakSelf.lock() || !weakPreset.lock())
                return;
            // The switch comes before the selection: a name field can only take the keyboard when
            // its list is visible, so the other order would leave an added preset waiting.
            setUserDefined(modifiable, true);
            // Editing is asked for only while an added preset still waits for its name; otherwise
            // the row is just selected.
            m_userDefinedList->selectPresetBasisAndEdit(addedPreset());
            m_predefinedList->selectPresetBasisAndEdit(false);
        });
    });
}

// ----- window

MacEqualizerPresetsWindowController& MacEqualizerPresetsWindowController::sharedEqPresetsWindowController() {
    // Made on the first call and not deleted here, so no destructor runs during static cleanup,
    // after the application object may have gone.
    static MacEqualizerPresetsWindowController* shared = new MacEqualizerPresetsWindowController;
    return *shared;
}

MacEqualizerPresetsWindowController::MacEqualizerPresetsWindowController() = default;
MacEqualizerPresetsWindowController::~MacEqualizerPresetsWindowController() = default;

const std::shared_ptr<MacEqualizerPresetsChooserViewController>&
MacEqualizerPresetsWindowController::presetsChooserVC() {
    // The chooser is made when first asked for and kept, so later calls give the same one, with
    // its lists and controller.
    if (!m_chooser)
        m_chooser = std::make_shared<MacEqualizerPresetsChooserViewController>();
    return m_chooser;
}

// Makes the bare window with an empty container. The chooser's view is put in by windowDidLoad,
// which relies on the container made here.
appkit::Window* MacEqualizerPresetsWindowController::loadWindow() {
    auto* window = new appkit::Window(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("MacEqualizerPresetsWindow"));
    window->setAccessibleName(locTable("Equalizer Presets"));
    window->resize(460, 520);
    window->setMinimumSize(360, 300);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    m_containerView = named(new QWidget(window), "containerView", locTable("Equalizer Presets"));
    layout->addWidget(m_containerView);
    return window;
}

void MacEqualizerPresetsWindowController::windowDidLoad() {
    // Asking for the chooser's view loads it together with both lists, so this is where the tables
    // are built.
    CVNViewEnhancements::addAutoLayoutSubview(m_containerView, presetsChooserVC()->view());
    window()->setWindowTitle(locTable("Equalizer Presets"));
}
