/*
 * Shows a song's marks as a scrolling list and keeps it in step with the playback controller. The
 * table widget lays out, paints and takes input; the view controller owns the rows, the selection
 * and the reused cells, and decides what a click or key does. Changes arrive through key-value
 * observers, which rebuild rows, move the highlight, open the Morphcue panel or set the two mode
 * boxes. User actions go to the playback controller, whose own state is then read back. Rows can
 * be followed before the view exists, so code that needs widgets checks for them. Preset labels
 * are mirrored separately from the configuration record.
 */
#include "ui/marks/MacMarksTableViewController.h"

#include "app/AppShellPanes.h"
#include "model/CVNAudioMark.h"
#include "model/CVNAudioMarkLabel.h"
#include "model/CVNConfigData.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/Responder.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "ui/marks/CVNAudioMarkProxy.h"
#include "ui/marks/MacMarksSwitcherViewController.h"
#include "ui/toolkit/CVNMacGradientView.h"
#include "ui/toolkit/CVNMacUIView.h"
#include "ui/toolkit/CVNViewEnhancements.h"
#include "ui/toolkit/PRPAlertView.h"
#include "ui/toolkit/VelloraLocalizedStrings.h"
#include "utilities/CVNKVOManager.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNWidgetEnhancements.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

using platform::ObjectPtr;

namespace {

constexpr uint64_t kNew = platform::KeyValueObservingOptionNew;
// Initial makes an observer run once at registration as well, so state that already exists is
// picked up without a separate call.
constexpr uint64_t kInitialAndNew = platform::KeyValueObservingOptionInitial | platform::KeyValueObservingOptionNew;
constexpr double kMorphcuePanelHeight = 262;

QString loc(const char* key) {
    return platform::localizedString(QString::fromLatin1(key));
}

// The side bar takes the keyboard only when clicked: the window's first focus and Tab stay with the main panes,
// where Return and Space play.
void clickFocusOnly(QWidget* root) {
    if (!root)
        return;
    // findChildren leaves out root itself, so its policy stays as it is. Testing the TabFocus bit
    // also catches StrongFocus and WheelFocus, which contain it; widgets with NoFocus are left
    // alone.
    for (QWidget* w : root->findChildren<QWidget*>())
        if (w->focusPolicy() & Qt::TabFocus)
            w->setFocusPolicy(Qt::ClickFocus);
}

// Gives null when the variant holds another kind of object, so callers must test the result before
// adding it to the rows.
std::shared_ptr<CVNAudioMarkProxy> rowOf(const QVariant& v) {
    return std::dynamic_pointer_cast<CVNAudioMarkProxy>(v.value<ObjectPtr>());
}

} // namespace

// ----- the table

MacMarksTableView::MacMarksTableView(MacMarksTableViewController* owner, QWidget* parent)
    : QWidget(parent), m_owner(owner) {
    setObjectName(QStringLiteral("marksTableView"));
    setAccessibleName(loc("Marks"));
    setFocusPolicy(Qt::ClickFocus);
    setAutoFillBackground(true);
    QPalette p = palette();
    // The automatic background fill uses the Window role, so it is given the Base colour here;
    // paintEvent then has to draw only the selection and the separators.
    p.setColor(QPalette::Window, p.color(QPalette::Base));
    setPalette(p);
}

int MacMarksTableView::numberOfRows() const {
    return int(m_owner->m_rows.size());
}

// Rebuilds m_tops, the running sum of row heights, with one entry more than there are rows.
// Heights of 50, 58 and 58 give 0, 50, 108, 166: row i spans m_tops[i] to m_tops[i + 1], and the
// last entry is the full height. Hit testing, painting and scrolling all read it, so it must be
// rebuilt after a change in rows, width or a row's height.
void MacMarksTableView::reloadHeights() {
    m_tops.clear();
    int y = 0;
    for (qsizetype i = 0; i < numberOfRows(); ++i) {
        m_tops.append(y);
        y += int(std::lround(m_owner->tableViewHeightOfRow(i)));
    }
    m_tops.append(y);
    // The scroll area resizes this widget to its viewport, so the minimum height is what makes a
    // long list scroll instead of being squeezed.
    setMinimumHeight(y);
    // Reading m_tops[i + 1] relies on there being no more cells than rows. showRows keeps that by
    // trimming surplus cells before it asks for a layout.
    for (qsizetype i = 0; i < m_owner->m_cells.size(); ++i)
        if (auto* cell = m_owner->m_cells[i].data())
            cell->setGeometry(0, m_tops[i], width(), m_tops[i + 1] - m_tops[i]);
    update();
}

void MacMarksTableView::noteHeightOfRowsWithIndexesChanged(const QList<qsizetype>&) {
    // Heights are cumulative: rows below the changed ones move, nothing reloads or animates.
    reloadHeights();
}

// A row owns its top edge but not its bottom one: with tops 0, 50, 108 a y of 50 is row 1. Points
// above the list, below the last row or in an empty list give -1.
qsizetype MacMarksTableView::rowAt(int y) const {
    for (qsizetype i = 0; i + 1 < m_tops.size(); ++i)
        if (y >= m_tops[i] && y < m_tops[i + 1])
            return i;
    return -1;
}

// Returns a null rectangle for a row that isn't laid out. Painting and scrolling rely on this when
// they hold an index that has gone out of range.
QRect MacMarksTableView::rectOfRow(qsizetype row) const {
    if (row < 0 || row + 1 >= m_tops.size())
        return {};
    return QRect(0, m_tops[row], width(), m_tops[row + 1] - m_tops[row]);
}

void MacMarksTableView::scrollRowToVisibleMiddle(qsizetype row) {
    const QRect r = rectOfRow(row);
    // QScrollArea puts its widget inside a viewport, so the area is the grandparent, not the
    // parent.
    auto* area = qobject_cast<QScrollArea*>(parentWidget() ? parentWidget()->parentWidget() : nullptr);
    if (!area || r.isNull())
        return;
    const int visible = area->viewport()->height();
    // Puts the row's centre in the middle of the viewport. A 58-pixel row at 300 has its centre at
    // 328, so a 200-pixel viewport scrolls to 228. Rows near the top would give a negative value
    // and are held at 0; the scroll bar limits the other end.
    area->verticalScrollBar()->setValue(std::max(0, r.center().y() - visible / 2));
}

void MacMarksTableView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Note heights depend on the wrapping width only. Since reloadHeights sets a minimum height
    // and can itself cause a resize, reacting to height changes too would lay the rows out again
    // for nothing.
    if (width() != m_lastWidth) {
        m_lastWidth = width();
        reloadHeights();
    }
}

void MacMarksTableView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor selected = palette().color(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
    // Drawn on the table beneath the child cells. A selected index beyond the laid out rows yields
    // an empty rectangle and paints nothing.
    for (qsizetype row : m_owner->m_selection) {
        QColor c = selected;
        c.setAlphaF(hasFocus() ? 0.45f : 0.3f);
        painter.fillRect(rectOfRow(row), c);
    }
    painter.setPen(QColor(0, 0, 0, 28));
    // Starts at 1 and stops before the last entry, so lines appear between rows but not above the
    // first or below the last.
    for (qsizetype i = 1; i + 1 < m_tops.size(); ++i)
        painter.drawLine(8, m_tops[i], width() - 8, m_tops[i]);
}

// Sees presses on the cells and on their children, where showRows installs it, so that clicking a
// control inside a row also selects that row. It passes on the base class's result instead of
// claiming the press, so the control still gets it.
bool MacMarksTableView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto* cell = qobject_cast<QWidget*>(watched);
        // Climbs from the pressed widget to the direct child of the table, which is the row's
        // cell. It ends with null if the widget is not inside the table.
        while (cell && cell->parentWidget() != this)
            cell = cell->parentWidget();
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (cell && mouse->button() == Qt::LeftButton) {
            const qsizetype row = rowAt(cell->geometry().top() + 1);
            const bool toggle = mouse->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
            if (toggle) {
                // Control and Shift both toggle a single row; there is no range selection. The
                // list is sorted because the controller treats its first entry as the main row.
                // Toggling bypasses clickRow, so playback doesn't move.
                QList<qsizetype> rows = m_owner->m_selection;
                rows.contains(row) ? void(rows.removeAll(row)) : rows.append(row);
                std::sort(rows.begin(), rows.end());
                m_owner->setSelectionIndexes(rows);
            } else if (!m_owner->m_selection.contains(row) || m_owner->m_selection.size() > 1) {
                // Reached for an unselected row, or to reduce a multiple selection to one row. A
                // press in the sole selected row does nothing here, so working in its controls
                // doesn't make playback jump back to the mark.
                m_owner->clickRow(row);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Handles presses that reach the table itself. Unlike the event filter it takes the keyboard
// focus, and a plain click on the row that is already selected runs the row's action again.
void MacMarksTableView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const qsizetype row = rowAt(int(event->position().y()));
    if (event->button() == Qt::LeftButton && row >= 0) {
        if (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) {
            QList<qsizetype> rows = m_owner->m_selection;
            rows.contains(row) ? void(rows.removeAll(row)) : rows.append(row);
            std::sort(rows.begin(), rows.end());
            m_owner->setSelectionIndexes(rows);
        } else {
            m_owner->clickRow(row);
        }
    }
}

void MacMarksTableView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
        m_owner->moveUp();
        return;
    case Qt::Key_Down:
        m_owner->moveDown();
        return;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        m_owner->cvnDeleteSelectionFromTableView();
        return;
    default:
        break;
    }
    // A false result means the controller has used the key, as it does for Space. Other keys go to
    // the base class, which lets them travel on to the parent widgets.
    if (!m_owner->tableViewShouldTypeSelectForEvent(event->text()))
        return;
    QWidget::keyPressEvent(event);
}

void MacMarksTableView::contextMenuEvent(QContextMenuEvent* event) {
    // The clicked row has to be set before the items are validated and stay set while the menu is
    // open, because editing and deleting read it. It goes back to -1 only after the chosen action
    // has run.
    m_owner->setClickedRow(rowAt(event->pos().y()));
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("marksRowMenu"));
    QAction* edit = menu.addAction(loc("Edit..."));
    QAction* remove = menu.addAction(loc("Delete"));
    edit->setEnabled(m_owner->validateMenuItem());
    remove->setEnabled(m_owner->validateMenuItem());
    // exec waits until the menu closes and returns null when it is dismissed, which matches
    // neither action.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == edit)
        m_owner->editMenuItemSelected();
    else if (chosen == remove)
        m_owner->deleteMarkButtonPressed(true);
    m_owner->setClickedRow(-1);
}

// ----- creation

const platform::ClassInfo& MacMarksTableViewController::staticClassInfo() {
    using C = MacMarksTableViewController;
    // Built once, on the first call, and shared by every instance. The keys marked manual are
    // those whose setters send the will-change and did-change notices themselves.
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<C>(QStringLiteral("MacMarksTableViewController"),
                                      MacAudioBaseViewController::staticClassInfo())
            .property(QStringLiteral("autoPlayEnabled"), &C::autoPlayEnabled, &C::setAutoPlayEnabled)
            .property(QStringLiteral("playNextEnabled"), &C::playNextEnabled, &C::setPlayNextEnabled)
            .computed(
                QStringLiteral("showMorphcueEditor"), [](const C& c) { return QVariant(c.m_showMorphcueEditor); },
                [](C& c, const QVariant& v) { c.setShowMorphcueEditor(v.toBool()); })
            .computed(QStringLiteral("presetLabels"), [](const C& c) { return QVariant(c.m_presetLabels); })
            .manual(QStringLiteral("autoPlayEnabled"))
            .manual(QStringLiteral("playNextEnabled"))
            .manual(QStringLiteral("showMorphcueEditor"))
            .build();
    return info;
}

MacMarksTableViewController::MacMarksTableViewController() : m_kvoManager(CVNKVOManager::kvoManager()) {}

MacMarksTableViewController::~MacMarksTableViewController() {
    // The observers are registered with the manager, so they are taken down here. Their blocks
    // hold weak pointers and don't keep this object alive.
    m_kvoManager->removeAllKvos();
}

// Null when no playback controller is set or when it is of another type; callers check for that
// each time.
std::shared_ptr<AudioPlaybackController> MacMarksTableViewController::controller() {
    return std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
}

// Needs the object to be owned by a shared_ptr already, so it can't be used from the constructor.
// Callers mostly turn the result into a weak pointer for deferred blocks.
std::shared_ptr<MacMarksTableViewController> MacMarksTableViewController::me() {
    return std::static_pointer_cast<MacMarksTableViewController>(shared_from_this());
}

QFont MacMarksTableViewController::miniSystemFont() {
    if (!m_miniSystemFont) {
        QFont font = QApplication::font();
        // Three quarters of the application font, but not below 7 points: 12 gives 9, while 8
        // would give 6 and becomes 7. A font sized in pixels reports -1 and also ends at 7. The
        // result is cached and used to measure notes.
        font.setPointSizeF(std::max(7.0, font.pointSizeF() * 0.75));
        m_miniSystemFont = font;
    }
    return *m_miniSystemFont;
}

std::shared_ptr<MacMarksEditorWindowController> MacMarksTableViewController::marksEditorWindowController() {
    // Created on first use and then kept, so the row context menu, showMarksEditorForAudioMark and
    // the selection code all address the same editor window.
    if (!m_marksEditorWindowController)
        m_marksEditorWindowController = std::make_shared<MacMarksEditorWindowController>();
    return m_marksEditorWindowController;
}

std::shared_ptr<MacMarksSwitcherViewController> MacMarksTableViewController::morphcueSwitcherViewController() {
    if (!m_morphcueSwitcherViewController)
        m_morphcueSwitcherViewController = MacAudioBaseViewController::make<MacMarksSwitcherViewController>();
    return m_morphcueSwitcherViewController;
}

// ----- the view

QWidget* MacMarksTableViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("MacMarksTableViewController"));
    view->setAccessibleName(loc("Marks List"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_morphcueEditorView = new CVNMacUIView(view);
    m_morphcueEditorView->setObjectName(QStringLiteral("morphcueEditorView"));
    m_morphcueEditorView->setAccessibleName(loc("Morphcue Editor"));
    // The panel starts collapsed; doShowMorphcueEditorAnimated sets its real height once loadView
    // has filled it.
    m_morphcueEditorView->setFixedHeight(0);
    m_morphcueContainerView = new QWidget(m_morphcueEditorView);
    m_morphcueContainerView->setObjectName(QStringLiteral("morphcueContainerView"));
    // The song's Morphcue switch heads the panel whose values it puts into effect.
    m_morphcueSwitch = new QCheckBox(loc("Enable Morphcue"), m_morphcueEditorView);
    m_morphcueSwitch->setObjectName(QStringLiteral("morphcueSwitch"));
    m_morphcueSwitch->setAccessibleName(loc("Enable Morphcue"));
    m_morphcueSwitch->setToolTip(loc("Morphcue applies the marks' changes to the current song while it plays."));
    auto* panel = new QVBoxLayout(m_morphcueEditorView);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(0);
    auto* switchRow = new QHBoxLayout;
    switchRow->setContentsMargins(6, 4, 6, 0);
    switchRow->addWidget(m_morphcueSwitch);
    switchRow->addStretch(1);
    panel->addLayout(switchRow);
    panel->addWidget(m_morphcueContainerView);
    column->addWidget(m_morphcueEditorView);

    m_scrollView = new QScrollArea(view);
    m_scrollView->setObjectName(QStringLiteral("scrollView"));
    m_scrollView->setFrameShape(QFrame::NoFrame);
    // Makes the table as wide as the viewport. Each width change reaches the table's resizeEvent,
    // which measures the notes again.
    m_scrollView->setWidgetResizable(true);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent widget because setWidget, called next, makes the scroll area its
    // owner.
    m_marksTableView = new MacMarksTableView(this);
    m_scrollView->setWidget(m_marksTableView);
    column->addWidget(m_scrollView, 1);

    m_bottomMenuView = new CVNMacToolbarView(view);
    m_bottomMenuView->setObjectName(QStringLiteral("bottomMenuView"));
    m_bottomMenuView->setFixedHeight(26);
    auto* bar = new QHBoxLayout(m_bottomMenuView);
    bar->setContentsMargins(4, 2, 6, 2);
    bar->setSpacing(4);
    m_deleteMarkButton = new QToolButton(m_bottomMenuView);
    m_deleteMarkButton->setObjectName(QStringLiteral("deleteMarkButton"));
    m_deleteMarkButton->setAccessibleName(loc("Delete Mark"));
    m_deleteMarkButton->setToolTip(loc("Delete Mark"));
    m_deleteMarkButton->setAutoRaise(true);
    m_morphcueEditorButton = new QToolButton(m_bottomMenuView);
    m_morphcueEditorButton->setObjectName(QStringLiteral("morphcueEditorButton"));
    m_morphcueEditorButton->setAccessibleName(loc("Show Morphcue Editor"));
    m_morphcueEditorButton->setText(loc("Morphcue"));
    m_morphcueEditorButton->setCheckable(true);
    m_morphcueEditorButton->setAutoRaise(true);
    m_autoPlayButton = new QCheckBox(loc("Auto Play"), m_bottomMenuView);
    m_autoPlayButton->setObjectName(QStringLiteral("autoPlayButton"));
    m_autoPlayButton->setAccessibleName(loc("Auto Play"));
    m_playNextButton = new QCheckBox(loc("Play Next"), m_bottomMenuView);
    m_playNextButton->setObjectName(QStringLiteral("playNextButton"));
    m_playNextButton->setAccessibleName(loc("Play Next"));
    QFont small = m_autoPlayButton->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    for (QWidget* w : std::initializer_list<QWidget*>{m_morphcueEditorButton, m_autoPlayButton, m_playNextButton})
        w->setFont(small);
    bar->addWidget(m_deleteMarkButton);
    bar->addWidget(m_morphcueEditorButton);
    bar->addStretch(1);
    bar->addWidget(m_autoPlayButton);
    bar->addWidget(m_playNextButton);
    column->addWidget(m_bottomMenuView);

    // The connections use clicked, which programmatic setChecked calls don't emit, so bringing a
    // button in line with the state doesn't run its action. Passing view as context ends the
    // connections when the view is destroyed.
    QObject::connect(m_deleteMarkButton, &QToolButton::clicked, view, [this] { deleteMarkButtonPressed(true); });
    QObject::connect(m_morphcueEditorButton, &QToolButton::clicked, view,
                     [this](bool on) { setShowMorphcueEditor(on, true); });
    QObject::connect(m_morphcueSwitch, &QCheckBox::clicked, view, [this](bool on) {
        if (const auto apc = controller()) {
            apc->setMorphcue(on);
            CVNLog(QStringLiteral("Morphcue %1 from the marks list's switch").arg(apc->morphcue() ? "on" : "off"));
        }
        // Qt has already flipped the box on the click. Reading the state back undoes that when
        // there is no controller or when it did not take the new value.
        setupMorphcueSwitch();
    });
    logPositionWhenShown(m_morphcueEditorButton);
    logPositionWhenShown(m_morphcueSwitch);
    QObject::connect(m_autoPlayButton, &QCheckBox::clicked, view, [this](bool on) { setAutoPlayEnabled(on); });
    QObject::connect(m_playNextButton, &QCheckBox::clicked, view, [this](bool on) { setPlayNextEnabled(on); });
    return view;
}

void MacMarksTableViewController::loadView() {
    // Must come first: everything after it uses the widgets that makeView creates.
    MacAudioBaseViewController::loadView();
    m_deleteMarkButton->setIcon(QIcon::fromTheme(QStringLiteral("list-remove"),
                                                 m_deleteMarkButton->style()->standardIcon(QStyle::SP_TrashIcon)));
    // Returns at once if the list was already being followed, which is why the rows, the switch
    // and the modes are all applied explicitly afterwards.
    followTheSongsMarks();
    // What the list followed before its view was made shows now.
    showRows();
    setupMorphcueSwitch();
    setupMarkSelectionMode();
    m_morphcueEditorButton->setChecked(m_showMorphcueEditor);
    m_morphcueEditorView->setBackgroundColor(QColor::fromRgbF(0.93f, 0.93f, 0.93f, 1.0f));
    const auto switcher = morphcueSwitcherViewController();
    switcher->setShowButtons(false);
    CVNViewEnhancements::addAutoLayoutSubview(m_morphcueContainerView, switcher->view());
    doShowMorphcueEditorAnimated(false);
    // Left until the end because it reaches only widgets that exist by now, including the
    // switcher's. Cells made later get the same treatment in showRows.
    clickFocusOnly(viewIfLoaded());
    CVNTrace(QStringLiteral("Marks list made with %1 rows").arg(m_rows.size()));
}

void MacMarksTableViewController::followTheSongsMarks() {
    // Registers the observers once however often it is called; a second set would handle each
    // change twice.
    if (m_following)
        return;
    m_following = true;
    // The presets are mirrored from creation on; the record is reachable once the pane is shared-owned.
    setupCdKVO();
    const auto apc = controller();
    if (apc) {
        const ObjectPtr self = shared_from_this();
        const std::weak_ptr<MacMarksTableViewController> weak = me();
        // Each block holds only a weak pointer, so a change delivered after the list has gone is
        // dropped. The handler receives the list as a reference that is held alive for the length
        // of the call.
        auto observe = [&](const QString& key, uint64_t options,
                           std::function<void(MacMarksTableViewController&, const QVariant&)> f) {
            m_kvoManager->addKvoWithObject(
                apc, self, key, options, CVNKeyValueObserverBlockMethodMainAsync, nullptr,
                [weak, f](const ObjectPtr&, const QString&, const ObjectPtr&, const platform::KeyValueChange& change) {
                    if (const auto list = weak.lock())
                        f(*list, change.newValue);
                });
        };
        // The initial call loads rows that exist before following starts, so no separate first
        // load is needed.
        observe(QStringLiteral("sortedAudioMarkProxyArray"), kInitialAndNew,
                [](MacMarksTableViewController& l, const QVariant&) { l.rowsChanged(); });
        observe(QStringLiteral("audioMarkSelectedByUser"), kInitialAndNew,
                [](MacMarksTableViewController& l, const QVariant&) { l.selectCurrentAudiomarkAndScroll(true); });
        // No initial call: only a later change of Morphcue opens the panel by itself, not the
        // state found at the start. The switch gets its first value from the currentItemLocalData
        // observer below.
        observe(QStringLiteral("morphcue"), 0,
                [](MacMarksTableViewController& l, const QVariant&) { l.morphcueChanged(); });
        observe(QStringLiteral("currentItemLocalData"), kInitialAndNew,
                [](MacMarksTableViewController& l, const QVariant&) { l.setupMorphcueSwitch(); });
        // Without the initial option, so an earlier secondary selection doesn't scroll the list at
        // the start. Here the mark is taken from the change itself, and a null value is ignored.
        observe(QStringLiteral("audioMarkSecondarySelect"), kNew,
                [](MacMarksTableViewController& l, const QVariant& v) {
                    if (const auto mark = std::dynamic_pointer_cast<CVNAudioMark>(v.value<ObjectPtr>()))
                        l.scrollToAudioMark(mark);
                });
        observe(QStringLiteral("markSelectionMode"), 0,
                [](MacMarksTableViewController& l, const QVariant&) { l.setupMarkSelectionMode(); });
    }
    // The markSelectionMode observer has no initial call, so the present mode is read here.
    setupMarkSelectionMode();
}

// ----- rows

void MacMarksTableViewController::rowsChanged() {
    const auto apc = controller();
    QList<ProxyPtr> rows;
    if (apc)
        for (const QVariant& v : apc->sortedAudioMarkProxyArray())
            if (const auto row = rowOf(v))
                rows.append(row);
    // Replaced before showRows, which sizes the cells from m_rows.
    m_rows = rows;
    showRows();
    // The selection holds positions, not marks. Those past the new end are dropped, so {1, 4} with
    // three rows left becomes {1}; the call below then realigns the highlight with the
    // controller's mark.
    m_selection.erase(
        std::remove_if(m_selection.begin(), m_selection.end(), [&](qsizetype r) { return r >= m_rows.size(); }),
        m_selection.end());
    CVNTrace(QStringLiteral("Marks list shows %1 rows").arg(m_rows.size()));
    selectCurrentAudiomarkAndScroll(true);
}

void MacMarksTableViewController::showRows() {
    // Without the view the rows wait for it.
    if (!m_marksTableView)
        return;
    // Row views are reused in order; a reused view gives up what its previous row was doing.
    while (m_cells.size() > m_rows.size())
        delete m_cells.takeLast().data();
    while (m_cells.size() < m_rows.size()) {
        auto* cell = new MacMarksTableCellView(m_marksTableView);
        cell->setTableViewDelegate(this);
        cell->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
        // The filter goes on the cell and on each child, since a press on a child is delivered to
        // that child first.
        cell->installEventFilter(m_marksTableView);
        for (QWidget* child : cell->findChildren<QWidget*>())
            child->installEventFilter(m_marksTableView);
        clickFocusOnly(cell);
        cell->show();
        m_cells.append(cell);
    }
    // A cell that already shows the same row object is not set again, so a rebuild doesn't disturb
    // it. The layout below still runs, because heights can differ even when the rows are the same.
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (m_cells[i] && m_cells[i]->objectValue() != m_rows[i])
            m_cells[i]->setObjectValue(m_rows[i]);
    layoutRows();
}

void MacMarksTableViewController::layoutRows() {
    if (m_marksTableView)
        m_marksTableView->reloadHeights();
}

MacMarksTableCellView* MacMarksTableViewController::cellViewAtRow(qsizetype row) const {
    return row >= 0 && row < m_cells.size() ? m_cells[row].data() : nullptr;
}

// Turns a row's sortedIndex into a list position. With Morphcue on the two are equal; with it off
// the position is one lower, so a sortedIndex of 3 means row 3 or row 2. It asks the row's own
// playback controller, and a null row gives kNotFound.
qsizetype MacMarksTableViewController::rowForAudioMarkProxy(const ProxyPtr& row) const {
    if (!row)
        return kNotFound;
    const auto apc = row->playbackController();
    const bool morphcue = apc && apc->morphcue();
    const qsizetype index = row->value(QStringLiteral("sortedIndex")).toLongLong();
    return morphcue ? index : index - 1;
}

// A row without a mark takes 50. A mark takes 104 while its note is edited, 58 with no note,
// otherwise the measured note plus 48. With Morphcue on, a mark with changes adds 11 for each
// Morphcue row plus 6: no note and two such rows make 58 + 22 + 6 = 86.
double MacMarksTableViewController::tableViewHeightOfRow(qsizetype index) {
    if (index < 0 || index >= m_rows.size())
        return 42;
    const ProxyPtr& row = m_rows[index];
    double height;
    if (!row->audioMark()) {
        height = 50;
    } else {
        const QString note = row->value(QStringLiteral("textNote")).toString();
        if (row == noteEditingMarkProxy())
            height = 104;
        else if (note.isEmpty())
            height = 58;
        else {
            // Before the view exists this width is negative and the measured height has no use;
            // the table asks again on its first width change.
            const double width = (m_marksTableView ? m_marksTableView->width() : 0) - 33;
            height = CVNWidget::sizeWithBoundingSize(note, QSizeF(width, 600), miniSystemFont()).height() + 48;
        }
        const auto apc = controller();
        if (apc && apc->morphcue() && row->morphcueRows() > 0)
            height += 11.0 * row->morphcueRows() + 6;
    }
    return std::max(42.0, height);
}

// Only stores the positions and repaints. It neither moves playback nor updates the editors, so
// callers that need this do it themselves. Lists should be ascending, as other methods take the
// first entry as the main row.
void MacMarksTableViewController::setSelectionIndexes(const QList<qsizetype>& rows) {
    m_selection = rows;
    if (m_marksTableView)
        m_marksTableView->update();
}

// ----- selection following playback

void MacMarksTableViewController::selectCurrentAudiomarkAndScroll(bool scroll) {
    // Aligns the highlight, the editor window and the Morphcue switcher with the controller's
    // selected mark. Observers, panel changes and delayed reselection all end here, so it must be
    // able to run repeatedly without starting playback.
    const auto apc = controller();
    if (!apc)
        return;
    const MarkPtr mark = apc->audioMarkSelectedByUser();
    std::optional<qsizetype> scrollIndex;
    qsizetype found = -1;
    if (mark)
        for (qsizetype i = 0; i < m_rows.size(); ++i)
            if (m_rows[i]->audioMark() == mark) {
                found = i;
                break;
            }
    if (mark && found >= 0) {
        // Keeps a multiple selection that already includes the mark: with rows 1 and 3 selected
        // and playback reaching the mark in row 3, nothing changes and nothing scrolls. Otherwise
        // playback would keep breaking up a selection being prepared for deletion.
        if (!(m_selection.size() >= 2 && m_selection.contains(found))) {
            setSelectionIndexes({found});
            marksEditorWindowController()->setSelectedAudioMarkProxy(m_rows[found]);
            morphcueSwitcherViewController()->setSelectedAudioMarkProxy(m_rows[found]);
            scrollIndex = found;
        }
    } else if (!mark && apc->morphcue()) {
        // With Morphcue on and no selected mark the first row stands in. In an empty list both
        // editors are given null, and the scroll to row 0 finds no rectangle and does nothing.
        const ProxyPtr first = m_rows.isEmpty() ? nullptr : m_rows.first();
        if (first)
            setSelectionIndexes({0});
        marksEditorWindowController()->setSelectedAudioMarkProxy(first);
        morphcueSwitcherViewController()->setSelectedAudioMarkProxy(first);
        scrollIndex = 0;
    } else if (!m_selection.isEmpty()) {
        // Either no mark is selected and Morphcue is off, or the mark isn't among the rows. Only
        // the lowest position is dropped, so {2, 5} becomes {5}, and the editors keep what they
        // had.
        QList<qsizetype> rest = m_selection;
        rest.removeFirst();
        setSelectionIndexes(rest);
    }
    if (scroll && scrollIndex) {
        const std::weak_ptr<MacMarksTableViewController> weak = me();
        const qsizetype index = *scrollIndex;
        // Runs in a later pass of the main queue, when the list may be gone or shorter. The weak
        // pointer covers the first case and the null rectangle for a missing row the second.
        platform::DispatchQueue::main()->async([weak, index] {
            if (const auto l = weak.lock())
                if (l->m_marksTableView)
                    l->m_marksTableView->scrollRowToVisibleMiddle(index);
        });
    }
}

void MacMarksTableViewController::scrollToAudioMark(const MarkPtr& mark) {
    // A mark that isn't in the list scrolls to the top, since the index stays 0.
    qsizetype index = 0;
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (m_rows[i]->audioMark() == mark) {
            index = i;
            break;
        }
    if (m_marksTableView)
        m_marksTableView->scrollRowToVisibleMiddle(index);
}

// ----- clicks and keys

void MacMarksTableViewController::clickRow(qsizetype row) {
    // The order matters: the selection question may hand the click over and set
    // m_skipNextSelection, and tableViewAction then reads the selection just stored. The clicked
    // row is valid only during these calls.
    m_clickedRow = row;
    if (tableViewShouldSelectRow(row, true))
        setSelectionIndexes({row});
    tableViewAction();
    m_clickedRow = -1;
}

bool MacMarksTableViewController::tableViewShouldSelectRow(qsizetype row, bool leftMouseDown) {
    const auto apc = controller();
    // While playing in play-next mode a click doesn't move the selection. The mark goes to the
    // controller as a secondary selection instead, and the current one keeps playing.
    if (!apc || !(apc->isPlaying() && (apc->markSelectionMode() & CVNMarkSelectionModePlayNext)))
        return true;
    if (leftMouseDown && row >= 0 && row < m_rows.size())
        if (const MarkPtr mark = m_rows[row]->audioMark()) {
            apc->audioMarkSecondarySelectMark(mark);
            // The click still goes on to tableViewAction, which would jump to the old selection;
            // this flag makes it skip that one action.
            m_skipNextSelection = true;
        }
    return false;
}

// Reads the controller's mark again after a short delay, so the highlight returns to the real
// position if a requested jump did not take effect.
void MacMarksTableViewController::reselectLater() {
    const std::weak_ptr<MacMarksTableViewController> weak = me();
    appkit::RunLoopClock::main().after(kReselectDelay, [weak] {
        if (const auto l = weak.lock())
            l->selectCurrentAudiomarkAndScroll(true);
    });
}

void MacMarksTableViewController::tableViewAction() {
    // Reads and clears the flag in one step, so it suppresses a single action and the next click
    // works normally.
    if (std::exchange(m_skipNextSelection, false))
        return;
    const auto apc = controller();
    if (!apc || m_selection.isEmpty() || m_selection.first() >= m_rows.size())
        return;
    const MarkPtr mark = m_rows[m_selection.first()]->audioMark();
    apc->skipToAudioMarkFromMarksList(mark);
    // The controller may not have taken up the mark by the time the call returns; in that case the
    // highlight is checked again later.
    if (mark != apc->audioMarkSelectedByUser())
        reselectLater();
}

bool MacMarksTableViewController::tableViewShouldTypeSelectForEvent(const QString& characters) {
    // Only Space is used here. If the selected row's mark is not the controller's current one,
    // Space jumps there; otherwise it sends the play/pause action. A row without a mark makes no
    // jump and only has the highlight restored.
    if (characters != QStringLiteral(" "))
        return true;
    const auto apc = controller();
    const ProxyPtr row =
        !m_selection.isEmpty() && m_selection.first() < m_rows.size() ? m_rows[m_selection.first()] : nullptr;
    if (apc && row && row->audioMark() != apc->audioMarkSelectedByUser()) {
        if (row->audioMark())
            apc->skipToAudioMarkFromMarksList(row->audioMark());
        reselectLater();
    } else {
        appkit::sendAction(QStringLiteral("playPauseMenuItemSelected:"), nullptr, m_marksTableView);
    }
    return false;
}

void MacMarksTableViewController::handleKeyboardEquivalentWithArrowKey(int key) {
    QWidget* focus = QApplication::focusWidget();
    // Arrow keys count only when the table or the controller's own view has the focus, so a text
    // field inside a cell keeps them for its cursor.
    const bool ours = focus && (focus == m_marksTableView || focus == viewIfLoaded());
    if (!ours || m_rows.isEmpty())
        return;
    const auto apc = controller();
    if (apc && apc->isPlaying() && (apc->markSelectionMode() & CVNMarkSelectionModePlayNext)) {
        // Moves the secondary selection and leaves the highlight alone. Scrolling follows from the
        // audioMarkSecondarySelect observer.
        key == 0xF701 ? apc->audioMarkSecondarySelectNext() : apc->audioMarkSecondarySelectPrev();
        return;
    }
    // Ordinary table navigation: the selection moves by one row.
    const qsizetype current = m_selection.isEmpty() ? -1 : m_selection.first();
    // 0xF701 steps forward and other values step back, stopping at both ends. With nothing
    // selected current is -1, so either direction lands on row 0. Only the highlight moves; Space
    // then jumps to the new row.
    const qsizetype next =
        key == 0xF701 ? std::min<qsizetype>(current + 1, m_rows.size() - 1) : std::max<qsizetype>(current - 1, 0);
    setSelectionIndexes({next});
    if (m_marksTableView)
        m_marksTableView->scrollRowToVisibleMiddle(next);
}

// ----- delete and edit

void MacMarksTableViewController::deleteMarkButtonPressed(bool fromSender) {
    // Collects row objects instead of positions, because the rows can change while the
    // confirmation is open. The clicked row counts only when the selection gives no targets.
    QList<ProxyPtr> targets;
    for (qsizetype row : m_selection)
        if (row < m_rows.size())
            targets.append(m_rows[row]);
    if (targets.isEmpty() && m_clickedRow >= 0 && m_clickedRow < m_rows.size())
        targets.append(m_rows[m_clickedRow]);
    if (targets.isEmpty()) {
        if (!fromSender)
            QApplication::beep();
        return;
    }
    QStringList labels;
    // The labels are read in a block run for the mark, and waiting for it keeps the reference to
    // the local list valid. A row without a mark adds no label.
    for (const ProxyPtr& target : targets)
        if (const MarkPtr mark = target->audioMark())
            cvnPerformBlockAndWait(mark, [&] { labels.append(mark->audioMarkLongLabel()); });
    const std::weak_ptr<MacMarksTableViewController> weak = me();
    PRPAlertView::showWithTitle(loc("Confirm Delete"), VelloraLocalizedStrings::deleteMarksConfirmationMessage(labels),
                                loc("Cancel"), {}, loc("Delete"), [weak, targets](PRPAlertView&) {
                                    // List and controller are looked up again when the user
                                    // confirms, as either may have gone since the question was
                                    // asked.
                                    const auto l = weak.lock();
                                    const auto apc = l ? l->controller() : nullptr;
                                    if (!apc)
                                        return;
                                    for (const ProxyPtr& target : targets) {
                                        // Ends note editing for a row that is about to go, so that
                                        // it isn't still held as the edited row after its mark is
                                        // deleted.
                                        if (target == l->noteEditingMarkProxy())
                                            l->m_noteEditingMarkProxy.reset();
                                        // The initial-values row has no mark and deletes nothing.
                                        if (const MarkPtr mark = target->audioMark())
                                            apc->deleteAudioMark(mark);
                                    }
                                });
}

void MacMarksTableViewController::editMenuItemSelected() {
    // Works on the clicked row, not the selection, so it does something only while the context
    // menu's row is set.
    if (m_clickedRow < 0 || m_clickedRow >= m_rows.size())
        return;
    const auto window = marksEditorWindowController();
    window->setSelectedAudioMarkProxy(m_rows[m_clickedRow]);
    window->showWindow();
}

void MacMarksTableViewController::showMarksEditorForAudioMark(const MarkPtr& mark) {
    ProxyPtr found;
    // The test for a null mark is needed because the initial-values row has none either and would
    // otherwise match. With no match the window opens with a null row.
    for (const ProxyPtr& row : m_rows)
        if (mark && row->audioMark() == mark) {
            found = row;
            break;
        }
    const auto window = marksEditorWindowController();
    window->setSelectedAudioMarkProxy(found);
    window->showWindow();
}

// ----- note editing and heights

void MacMarksTableViewController::setNoteEditingMarkProxy(const ProxyPtr& row) {
    const ProxyPtr old = noteEditingMarkProxy();
    if (old == row)
        return;
    // Both the row that loses the editor and the one that gains it change height. Moving from row
    // 1 to row 4 gives {1, 4}; null rows and rows no longer in the list are left out.
    QList<qsizetype> rows;
    for (const ProxyPtr& r : {old, row}) {
        const qsizetype index = m_rows.indexOf(r);
        if (r && index >= 0)
            rows.append(index);
    }
    // Stored before the height update is requested, because tableViewHeightOfRow compares each row
    // with it.
    m_noteEditingMarkProxy = row;
    tableViewNoteHeightOfRowsWithIndexesChangedNotAnimated(rows);
}

void MacMarksTableViewController::tableViewRowHeightChangeForAudioMarkProxy(const ProxyPtr& row) {
    const qsizetype index = m_rows.indexOf(row);
    if (index >= 0)
        tableViewNoteHeightOfRowsWithIndexesChangedNotAnimated({index});
}

// Defers the new layout to the main queue, so it isn't done in the middle of the change that asked
// for it. An empty list queues nothing. The positions aren't used for measuring, as the table
// recomputes all heights.
void MacMarksTableViewController::tableViewNoteHeightOfRowsWithIndexesChangedNotAnimated(const QList<qsizetype>& rows) {
    if (rows.isEmpty())
        return;
    const std::weak_ptr<MacMarksTableViewController> weak = me();
    platform::DispatchQueue::main()->async([weak, rows] {
        const auto l = weak.lock();
        if (!l || !l->m_marksTableView)
            return;
        appkit::AnimationContext::runAnimationGroup([&](appkit::AnimationContext& context) {
            context.setDuration(0);
            l->m_marksTableView->noteHeightOfRowsWithIndexesChanged(rows);
        });
    });
}

// ----- Morphcue panel

void MacMarksTableViewController::setupMorphcueSwitch() {
    if (!m_morphcueSwitch)
        return;
    const auto apc = controller();
    // The switch can be used only while the current item has local data. Setting the check mark
    // emits no clicked signal, so nothing is written back to the controller.
    m_morphcueSwitch->setEnabled(apc && apc->currentItemLocalData());
    m_morphcueSwitch->setChecked(apc && apc->morphcue());
}

void MacMarksTableViewController::morphcueChanged() {
    setupMorphcueSwitch();
    QList<qsizetype> rows;
    // Only rows with Morphcue changes can gain or lose height here, since the extra lines are
    // counted just while Morphcue is on.
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (!m_rows[i]->morphcueChanges().isEmpty())
            rows.append(i);
    tableViewNoteHeightOfRowsWithIndexesChangedNotAnimated(rows);
    const auto apc = controller();
    if (apc && apc->morphcue() && !m_showMorphcueEditor) {
        setShowMorphcueEditor(true, true);
        // Must follow the call above, because the setter clears this flag. It records that the
        // panel opened by itself, so switching Morphcue off closes it again, while a panel opened
        // by the user stays.
        m_didAutomaticallyShowMorphcueEditor = true;
    } else if (m_didAutomaticallyShowMorphcueEditor) {
        setShowMorphcueEditor(false, true);
    }
}

void MacMarksTableViewController::setShowMorphcueEditor(bool show, bool animated) {
    if (show == m_showMorphcueEditor)
        return;
    // Any real change of state clears the automatic flag, so a panel the user closes or opens by
    // hand is no longer treated as opened by Morphcue.
    m_didAutomaticallyShowMorphcueEditor = false;
    willChangeValueForKey(QStringLiteral("showMorphcueEditor"));
    m_showMorphcueEditor = show;
    didChangeValueForKey(QStringLiteral("showMorphcueEditor"));
    // Keeps the button right when the change comes from Morphcue or through the property and not
    // from a click.
    if (m_morphcueEditorButton)
        m_morphcueEditorButton->setChecked(show);
    if (!animated) {
        doShowMorphcueEditorAnimated(false);
        selectCurrentAudiomarkAndScroll(true);
        return;
    }
    const std::weak_ptr<MacMarksTableViewController> weak = me();
    CVNMacUIView::animateWithDuration(
        kPanelDuration, [this] { doShowMorphcueEditorAnimated(true); },
        [weak](bool) {
            if (const auto l = weak.lock()) {
                if (l->viewIfLoaded())
                    l->viewIfLoaded()->updateGeometry();
                // The panel's height changes how much of the list is visible, so the current row
                // is centred again once the animation is done.
                l->selectCurrentAudiomarkAndScroll(true);
            }
        });
}

void MacMarksTableViewController::doShowMorphcueEditorAnimated(bool animated) {
    const double target = m_showMorphcueEditor ? kMorphcuePanelHeight : 0;
    // Without a view this returns before the height is recorded, so loadView can still apply the
    // wanted state. A negative recorded height differs from both targets and counts as 0 for the
    // start of the animation.
    if (target == m_morphcueEditorHeight || !m_morphcueEditorView)
        return;
    const double from = m_morphcueEditorHeight < 0 ? 0 : m_morphcueEditorHeight;
    // Records the goal before the animation runs, so a second request for the same state in the
    // meantime does nothing.
    m_morphcueEditorHeight = target;
    // The guarded pointer becomes null if the view is destroyed during the animation, and the
    // remaining steps then do nothing.
    const QPointer<CVNMacUIView> panel = m_morphcueEditorView;
    if (animated)
        appkit::AnimationContext::animate(panel, "height", from, target, [panel](double h) {
            if (panel)
                panel->setFixedHeight(int(std::lround(h)));
        });
    else
        panel->setFixedHeight(int(std::lround(target)));
}

// ----- selection mode

void MacMarksTableViewController::setupMarkSelectionMode() {
    const auto apc = controller();
    if (!apc)
        return;
    // Copies the controller's mode bits into the two flags. The setters find the bits already
    // matching and write nothing back, which ends the exchange between flags and mode.
    const uint64_t mode = apc->markSelectionMode();
    setAutoPlayEnabled(mode & CVNMarkSelectionModeAutoPlay);
    setPlayNextEnabled(mode & CVNMarkSelectionModePlayNext);
}

void MacMarksTableViewController::setModeBit(bool& member, const QString& key, uint64_t bit, bool on) {
    // The box is set even when the flag already has this value, so a box and its flag can't stay
    // apart.
    if (auto* box = bit == CVNMarkSelectionModeAutoPlay ? m_autoPlayButton.data() : m_playNextButton.data())
        box->setChecked(on);
    if (member == on)
        return;
    willChangeValueForKey(key);
    member = on;
    didChangeValueForKey(key);
    const auto apc = controller();
    if (!apc)
        return;
    const uint64_t mode = apc->markSelectionMode();
    // Changes this bit and keeps the others, so turning play-next off leaves auto-play as it was.
    // Writing only on a difference stops the loop: the write triggers the mode observer, which
    // calls back here and finds the flag already equal.
    if (bool(mode & bit) != on)
        apc->setMarkSelectionMode(on ? (mode | bit) : (mode & ~bit));
}

void MacMarksTableViewController::setAutoPlayEnabled(bool on) {
    setModeBit(m_autoPlayEnabled, QStringLiteral("autoPlayEnabled"), CVNMarkSelectionModeAutoPlay, on);
}

void MacMarksTableViewController::setPlayNextEnabled(bool on) {
    setModeBit(m_playNextEnabled, QStringLiteral("playNextEnabled"), CVNMarkSelectionModePlayNext, on);
}

// ----- mark-label presets

void MacMarksTableViewController::setupCdKVO() {
    // Uses the record already set, or else the media store's. If neither exists, the presets stay
    // empty and are not observed.
    auto config = cd();
    if (!config) {
        if (const auto store = cvnMediaController())
            config = store->configData();
    }
    if (!config)
        return;
    setCd(config);
    const std::weak_ptr<MacMarksTableViewController> weak = me();
    // The prior option reports each change twice, before and after it happens. Removals are
    // handled on the first report, from the old value; insertions and replacement of the whole
    // list on the second.
    m_kvoManager->addKvoWithObject(
        config, shared_from_this(), QStringLiteral("audioMarkLabels"),
        platform::KeyValueObservingOptionNew | platform::KeyValueObservingOptionOld |
            platform::KeyValueObservingOptionPrior,
        CVNKeyValueObserverBlockMethodMainAsync, nullptr,
        [weak](const ObjectPtr&, const QString&, const ObjectPtr&, const platform::KeyValueChange& change) {
            const auto l = weak.lock();
            if (!l)
                return;
            if (change.kind == platform::KeyValueChangeKind::Setting && !change.isPrior) {
                l->replaceAllAudioMarkLabels();
            } else if (change.kind == platform::KeyValueChangeKind::Insertion && !change.isPrior) {
                const QVariantList added = change.newValue.toList();
                QList<qsizetype> indexes = change.indexes;
                // Ascending order makes each position count the items inserted before it: x at 0
                // and y at 2 in [a, b] give [x, a, b] and then [x, a, y, b]. The loop stops at the
                // shorter of the two lists.
                std::sort(indexes.begin(), indexes.end());
                for (qsizetype k = 0; k < indexes.size() && k < added.size(); ++k) {
                    l->insertAudioMarkLabel(std::dynamic_pointer_cast<CVNAudioMarkLabel>(added[k].value<ObjectPtr>()),
                                            indexes[k]);
                    l->setupPresetLabels();
                }
            } else if (change.kind == platform::KeyValueChangeKind::Removal && change.isPrior) {
                const QVariantList removed = change.oldValue.toList();
                for (const QVariant& v : removed) {
                    l->removeAudioMarkLabel(std::dynamic_pointer_cast<CVNAudioMarkLabel>(v.value<ObjectPtr>()));
                    l->setupPresetLabels();
                }
            }
        });
    // The observer has no initial call, so the present presets are loaded here.
    replaceAllAudioMarkLabels();
}

void MacMarksTableViewController::replaceAllAudioMarkLabels() {
    const auto config = cd();
    if (!config)
        return;
    const std::weak_ptr<MacMarksTableViewController> weak = me();
    cvnPerformBlock(config, [weak, config] {
        const auto l = weak.lock();
        if (!l)
            return;
        // Iterates over a copy because removeAudioMarkLabel changes m_audioMarkLabels. Going
        // through that method also takes down each preset's label observer.
        for (const auto& preset : QList(l->m_audioMarkLabels))
            l->removeAudioMarkLabel(preset);
        const auto presets = config->audioMarkLabels();
        for (qsizetype i = 0; i < presets.size(); ++i)
            l->insertAudioMarkLabel(presets[i], i);
        // Called directly, since this code already runs inside a block performed for the record.
        l->doSetupPresetLabels();
    });
}

void MacMarksTableViewController::insertAudioMarkLabel(const std::shared_ptr<CVNAudioMarkLabel>& preset,
                                                       qsizetype index) {
    // Ignoring a preset that is already present keeps the list free of duplicates and prevents a
    // second label observer, for instance when an insertion is reported after a full reload
    // included it.
    if (!preset || m_audioMarkLabels.contains(preset))
        return;
    // Positions outside the present list are moved to the nearest end, so 5 in a list of three
    // becomes 3, which appends.
    index = std::clamp<qsizetype>(index, 0, m_audioMarkLabels.size());
    m_audioMarkLabels.insert(index, preset);
    const std::weak_ptr<MacMarksTableViewController> weak = me();
    // Renaming a preset changes no list membership, so the record's observer wouldn't report it;
    // each preset's label is observed as well.
    m_kvoManager->addKvoWithObject(
        preset, shared_from_this(), QStringLiteral("label"), 0, CVNKeyValueObserverBlockMethodMainAsync, nullptr,
        [weak](const ObjectPtr&, const QString&, const ObjectPtr&, const platform::KeyValueChange&) {
            if (const auto l = weak.lock())
                l->setupPresetLabels();
        });
}

void MacMarksTableViewController::removeAudioMarkLabel(const std::shared_ptr<CVNAudioMarkLabel>& preset) {
    if (!preset)
        return;
    // Taken down together with the list entry, so a removed preset no longer triggers a rebuild
    // and can be inserted again with a fresh observer.
    m_kvoManager->removeAllKvosForObject(preset.get());
    m_audioMarkLabels.removeAll(preset);
}

// Runs the rebuild in a block performed for the record. Single insertions, removals and renames
// come through here.
void MacMarksTableViewController::setupPresetLabels() {
    const auto config = cd();
    const std::weak_ptr<MacMarksTableViewController> weak = me();
    cvnPerformBlock(config, [weak] {
        if (const auto l = weak.lock())
            l->doSetupPresetLabels();
    });
}

void MacMarksTableViewController::doSetupPresetLabels() {
    QStringList labels;
    for (const auto& preset : m_audioMarkLabels) {
        const QVariant label = preset->valueForKey(QStringLiteral("label"));
        // Presets without a label are skipped, so the result can be shorter than m_audioMarkLabels
        // and positions in the two lists need not match.
        if (!platform::isNilOrNull(label))
            labels.append(label.toString());
    }
    m_presetLabels = labels;
}
