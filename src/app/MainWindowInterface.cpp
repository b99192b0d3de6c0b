/*
 * Builds the main window's fixed skeleton in one pass and hands it back as a struct of pointers
 * for other code to fill. The layouts divide the window into stacked regions, while the notice and
 * the status label belong to no layout and are placed by an event filter whenever the content, the
 * status label or the bottom area moves, resizes or shows. Code changes sizes later through the
 * constraints, which fix the size of a view in a layout and resize a floating one about its
 * centre. Containers come first, then the floating views that refer to them, then the menus; the
 * focus order is installed last because it renames the widgets that exist by then.
 */
#include "app/MainWindowInterface.h"

#include "app/MainWindowFocusOrder.h"
#include "app/MainMenuInterface.h"

#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/CVNColoredBorderView.h"
#include "ui/toolkit/CVNMacUIView.h"
#include "ui/toolkit/CVNReadoutLabel.h"
#include "ui/toolkit/VelloraWindow.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStackedLayout>
#include <QVBoxLayout>

// Only records its target: the view keeps its size, and constant() reads 0, until the first
// setConstant.
AppLayoutConstraint::AppLayoutConstraint(QWidget* view, Qt::Orientation orientation, bool floating)
    : m_view(view), m_orientation(orientation), m_floating(floating) {}

// The constant is stored before the view is checked, so constant() returns the last value set even
// once the view has been deleted and the QPointer is null.
void AppLayoutConstraint::setConstant(double constant) {
    m_constant = constant;
    if (!m_view)
        return;
    // The view gets whole pixels and never a negative size, though constant() keeps the raw value:
    // 80.6 gives 81, and -4 gives 0.
    const int size = qMax(0, qRound(constant));
    if (m_floating) {
        // A floating view keeps its centre.
        const QPoint centre = m_view->geometry().center();
        // The size is copied so that only the constrained dimension changes; the other one keeps
        // its current value.
        QSize s = m_view->size();
        (m_orientation == Qt::Horizontal ? s.rwidth() : s.rheight()) = size;
        m_view->resize(s);
        m_view->move(centre - QPoint(s.width() / 2, s.height() / 2));
    } else if (m_orientation == Qt::Horizontal) {
        // A fixed width sets both minimum and maximum, so the surrounding layout has to honour it;
        // a plain resize would be undone at the next layout pass.
        m_view->setFixedWidth(size);
    } else {
        m_view->setFixedHeight(size);
    }
}

namespace {

// Returns the object it was given, with its own type, so a creation can be wrapped in place. The
// accessible name is set for widgets alone, as a QAction has none and the call would not compile.
// Making it equal to the object name matters: nameWidget in the focus order recognises that
// equality and replaces the identifier with readable words.
template <class W> W* named(W* object, const QString& name) {
    object->setObjectName(name);
    if constexpr (std::is_base_of_v<QWidget, W>)
        object->setAccessibleName(name);
    return object;
}

// Without a parent the widget belongs to nobody until it is added to a layout that is installed on
// a widget, which then adopts it.
QWidget* container(const QString& name, QWidget* parent = nullptr) {
    auto* w = named(new QWidget(parent), name);
    w->setAutoFillBackground(false);
    return w;
}

// Keeps the floating notice centred over the window's content and the status label at the lower left of the
// content, above the bottom controls, whatever its text's size.
class FloatingViews : public QObject {
public:
    // The status label is watched too, because its top edge depends on its own height. The notice
    // is not: a change of its constraint already resizes it about its centre. The host owns this
    // object, so it needs no other owner.
    FloatingViews(QWidget* host, QWidget* notice, QWidget* status, QWidget* bottom)
        : QObject(host), m_host(host), m_notice(notice), m_status(status), m_bottom(bottom) {
        for (QWidget* w : {host, status, bottom})
            w->installEventFilter(this);
    }
    // Returns false whatever the event, so the watched widgets still handle it themselves.
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::Resize || type == QEvent::Show || type == QEvent::Move)
            place();
        return false;
    }
    void place() {
        // Centred across, with a third of the free height above it: in a host of 1180 by 700, a
        // notice of 360 by 80 lands at x = 410, y = 206.
        m_notice->move((m_host->width() - m_notice->width()) / 2, (m_host->height() - m_notice->height()) / 3);
        // The bottom area's y can be used directly because it is a direct child of the host, so
        // both views share one coordinate system. While it is hidden, the host's lower edge takes
        // its place.
        const int bottom = m_bottom->isVisible() ? m_bottom->y() : m_host->height();
        // The label is only ever narrowed here, to leave a margin on both sides: 420 wide in a
        // host of 400 becomes 376. Nothing in this method widens it again.
        const int width = qMin(m_status->width(), qMax(0, m_host->width() - 2 * kStatusMargin));
        if (width != m_status->width())
            m_status->resize(width, m_status->height());
        const QPoint at(kStatusMargin, bottom - m_status->height() - kStatusMargin);
        // Moving or resizing the label sends it an event that leads back into place(). Acting only
        // on a real difference ends that recursion.
        if (m_status->pos() != at)
            m_status->move(at);
        // Both are siblings of the layout's containers and could otherwise be covered by them. The
        // status label is raised last, so it wins where the two overlap.
        m_notice->raise();
        m_status->raise();
    }

private:
    static constexpr int kStatusMargin = 12;
    QWidget* m_host;
    QWidget* m_notice;
    QWidget* m_status;
    QWidget* m_bottom;
};

// One row of the playback table: the key in `menuItems`, the visible text and the shortcut.
struct PlaybackItem {
    const char* outlet;
    const char* title;
    QKeySequence keys;
};

} // namespace

// Deletes the window and, with it, its child widgets. The pointer is raw, so nothing else may
// delete the window first. The constraints outlive their views for a moment, which their QPointers
// allow for.
MainWindowInterface::~MainWindowInterface() {
    delete window;
}

// The caller owns the result, and deleting it deletes the window too. A QApplication must exist
// already, since widgets are made here. The window is not shown.
MainWindowInterface* MainWindowInterface::build() {
    auto* ui = new MainWindowInterface;
    auto* window = named(new VelloraWindow, QStringLiteral("mainWindow"));
    ui->window = window;
    window->setWindowTitle(QStringLiteral("Vellora"));
    window->setMinimumSize(1024, 640);
    window->resize(1180, 760);

    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    ui->menuBar = named(new QMenuBar(window), QStringLiteral("mainMenu"));
    // As the layout's menu bar it sits above the layout's items, so mainWindowTopView begins below
    // it and the floating views' coordinates leave it out.
    outer->setMenuBar(ui->menuBar);

    ui->mainWindowTopView = container(QStringLiteral("mainWindowTopView"));
    outer->addWidget(ui->mainWindowTopView);
    auto* column = new QVBoxLayout(ui->mainWindowTopView);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    ui->topToolbarContainerView = container(QStringLiteral("topToolbarContainerView"));
    ui->topToolbarContainerView->setFixedHeight(56);
    column->addWidget(ui->topToolbarContainerView);
    ui->scrubberWaveformContainerView = container(QStringLiteral("scrubberWaveformContainerView"));
    ui->scrubberWaveformContainerView->setFixedHeight(72);
    column->addWidget(ui->scrubberWaveformContainerView);

    ui->modeSplitContainerView = container(QStringLiteral("modeSplitContainerView"));
    // The only stretching row: toolbar, waveform and bottom area take 56 + 72 + 108 = 236 pixels,
    // and this one gets the rest of the height.
    column->addWidget(ui->modeSplitContainerView, 1);
    auto* split = new QHBoxLayout(ui->modeSplitContainerView);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    ui->modeContainerView = named(new CVNMacUIView, QStringLiteral("modeContainerView"));
    ui->modeContainerView->setBackgroundColor(AppColors::velloraBackgroundColor());
    split->addWidget(ui->modeContainerView, 1);
    ui->marksSplitContainerView = container(QStringLiteral("marksSplitContainerView"));
    split->addWidget(ui->marksSplitContainerView);
    // This constraint and the next one fix the width of the same view, so the latest setConstant
    // on either decides, while each goes on reporting its own constant.
    ui->upNextMarksContainerViewWidthConstraint =
        AppLayoutConstraint(ui->marksSplitContainerView, Qt::Horizontal, false);
    ui->upNextMarksContainerViewLeadingConstraint =
        AppLayoutConstraint(ui->marksSplitContainerView, Qt::Horizontal, false);

    // The no-song view lies over the bottom controls while it shows.
    ui->bottomAreaContainerView = container(QStringLiteral("bottomAreaContainerView"));
    // The wheels over the knobs, each at the size it is drawn for.
    ui->bottomAreaContainerView->setFixedHeight(108);
    // The 108 above is set on the widget directly, so this constraint's constant() still reads 0
    // until code sets it.
    ui->bottomAreaViewHeightConstraint = AppLayoutConstraint(ui->bottomAreaContainerView, Qt::Vertical, false);
    column->addWidget(ui->bottomAreaContainerView);
    auto* stack = new QStackedLayout(ui->bottomAreaContainerView);
    // Both pages stay visible and share the whole area; the default mode would hide the one that
    // is not current.
    stack->setStackingMode(QStackedLayout::StackAll);
    ui->bottomControlContainerView = container(QStringLiteral("bottomControlContainerView"));
    auto* bottom = new QHBoxLayout(ui->bottomControlContainerView);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    ui->tempoPitchControllerContainerView = container(QStringLiteral("tempoPitchControllerContainerView"));
    // With stretch 1 against 2, a width of 1180 splits into about 393 and 787, unless the contents
    // ask for more.
    ui->tempoPitchControllerContainerView->setMinimumWidth(320);
    bottom->addWidget(ui->tempoPitchControllerContainerView, 1);
    ui->bottomToolbarContainerView = container(QStringLiteral("bottomToolbarContainerView"));
    bottom->addWidget(ui->bottomToolbarContainerView, 2);
    ui->bottomNoSongSelectedView = named(new CVNMacUIView, QStringLiteral("bottomNoSongSelectedView"));
    auto* noSongLayout = new QVBoxLayout(ui->bottomNoSongSelectedView);
    auto* noSongText = named(new QLabel(QStringLiteral("No Song Selected")), QStringLiteral("noSongSelectedLabel"));
    noSongText->setAlignment(Qt::AlignCenter);
    noSongLayout->addWidget(noSongText);
    stack->addWidget(ui->bottomControlContainerView);
    stack->addWidget(ui->bottomNoSongSelectedView);

    // Floating over the content: the warning notice and the status label.
    ui->warningNoticeColoredBorderView =
        named(new CVNColoredBorderView(ui->mainWindowTopView), QStringLiteral("warningNoticeColoredBorderView"));
    ui->warningNoticeColoredBorderView->resize(360, 80);
    // Only the object name is set on the two readout labels, since named() would also put the
    // identifier in the accessible name.
    ui->warningNoticeTextField = new CVNReadoutLabel(QObject::tr("Warning"), ui->warningNoticeColoredBorderView);
    ui->warningNoticeTextField->setObjectName(QStringLiteral("warningNoticeTextField"));
    ui->warningNoticeTextField->setWordWrap(true);
    ui->warningNoticeTextField->setAlignment(Qt::AlignCenter);
    ui->warningNoticeTextField->setStyleSheet(QStringLiteral("color: white; font-size: 13pt;"));
    auto* noticeLayout = new QVBoxLayout(ui->warningNoticeColoredBorderView);
    // The margins take 70 of the 360 pixels across and 40 of the 80 down, so the text wraps within
    // 290 by 40 at most. Longer text needs the constraints below to enlarge the notice.
    noticeLayout->setContentsMargins(35, 20, 35, 20);
    noticeLayout->addWidget(ui->warningNoticeTextField);
    ui->warningNoticeHeightConstraint = AppLayoutConstraint(ui->warningNoticeColoredBorderView, Qt::Vertical, true);
    ui->warningNoticeWidthConstraint = AppLayoutConstraint(ui->warningNoticeColoredBorderView, Qt::Horizontal, true);
    ui->statusTextField = new CVNReadoutLabel(QObject::tr("Status"), ui->mainWindowTopView);
    ui->statusTextField->setObjectName(QStringLiteral("statusTextField"));
    ui->statusTextField->setStyleSheet(
        QStringLiteral("color: white; background: rgba(0,0,0,150); border-radius: 4px; padding: 3px 8px;"));
    ui->statusTextField->resize(420, 26);
    // It floats over the content's lower left (the library's buttons among it): a click goes through to them.
    ui->statusTextField->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Needs the notice, the status label and the bottom area to exist, as it keeps plain pointers
    // to them. The result is not stored because the host owns it.
    new FloatingViews(ui->mainWindowTopView, ui->warningNoticeColoredBorderView, ui->statusTextField,
                      ui->bottomAreaContainerView);

    // ----- the main menu
    auto addItem = [ui](QMenu* menu, const QString& outlet, const QString& title, const QKeySequence& keys) {
        // An action is no widget, so named() gives it just its object name. The menu owns the
        // action; `menuItems` only points to it, and a repeated outlet name would replace the
        // earlier entry.
        QAction* action = named(menu->addAction(title), outlet);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        ui->menuItems.insert(outlet, action);
        return action;
    };
    ui->fileMenu = named(ui->menuBar->addMenu(QStringLiteral("&File")), QStringLiteral("fileMenu"));
    addItem(ui->fileMenu, QStringLiteral("openFileMenuItem"), QStringLiteral("Add to Vellora…"), QKeySequence::Open);
    ui->fileMenu->addSeparator();
    addItem(ui->fileMenu, QStringLiteral("quitMenuItem"), QStringLiteral("Quit Vellora"), QKeySequence::Quit);

    ui->playbackMenu = named(ui->menuBar->addMenu(QStringLiteral("&Playback")), QStringLiteral("playbackMenu"));
    addItem(ui->playbackMenu, QStringLiteral("playPauseMenuItem"), QStringLiteral("Play / Pause"), Qt::Key_Space);
    // The keyboard form of clicking the waveform: the untargeted play-or-pause action.
    auto* playOrPause = new QAction(QStringLiteral("Play or Pause"), window);
    playOrPause->setObjectName(QStringLiteral("playOrPauseAction"));
    playOrPause->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    playOrPause->setShortcutContext(Qt::WindowShortcut);
    // This action is in no menu, so it must be added to the window for its shortcuts to work. It
    // is entered in `menuItems` by hand because addItem would put it in a menu.
    window->addAction(playOrPause);
    ui->menuItems.insert(QStringLiteral("playOrPauseAction"), playOrPause);
    ui->playbackMenu->addSeparator();
    // Table order is menu order. Each key combination must stay unique within the window, because
    // Qt treats a shared one as ambiguous and triggers neither action. The left arrow alone serves
    // seven items, told apart by their modifiers.
    const PlaybackItem items[] = {
        {"previousMarkMenuItem", "Previous Mark", QKeySequence(Qt::Key_Left)},
        {"nextMarkMenuItem", "Next Mark", QKeySequence(Qt::Key_Right)},
        {"extendLoopToPreviousMark", "Extend Loop to Previous Mark", QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_Left)},
        {"extendLoopToNextMark", "Extend Loop to Next Mark", QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_Right)},
        {"replayMenuItem", "Replay", QKeySequence(Qt::SHIFT | Qt::Key_Left)},
        {"skipMenuItem", "Skip", QKeySequence(Qt::SHIFT | Qt::Key_Right)},
        {"increaseTempoMenuItem", "Increase Tempo", QKeySequence(Qt::Key_Up)},
        {"fineIncreaseTempoMenuItem", "Fine Increase Tempo", QKeySequence(Qt::SHIFT | Qt::Key_Up)},
        {"decreaseTempoMenuItem", "Decrease Tempo", QKeySequence(Qt::Key_Down)},
        {"fineDecreaseTempoMenuItem", "Fine Decrease Tempo", QKeySequence(Qt::SHIFT | Qt::Key_Down)},
        {"increasePitchMenuItem", "Increase Pitch", QKeySequence(Qt::CTRL | Qt::Key_Up)},
        {"fineIncreasePitchMenuItem", "Fine Increase Pitch", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Up)},
        {"decreasePitchMenuItem", "Decrease Pitch", QKeySequence(Qt::CTRL | Qt::Key_Down)},
        {"fineDecreasePitchMenuItem", "Fine Decrease Pitch", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Down)},
        {"reverseMenuItem", "Nudge Back", QKeySequence(Qt::ALT | Qt::Key_Left)},
        {"forwardMenuItem", "Nudge Forward", QKeySequence(Qt::ALT | Qt::Key_Right)},
        {"deleteMenuItem", "Delete", QKeySequence(Qt::Key_Delete)},
        {"previousTrackMenuItem", "Previous Track", QKeySequence(Qt::CTRL | Qt::Key_Left)},
        {"nextTrackMenuItem", "Next Track", QKeySequence(Qt::CTRL | Qt::Key_Right)},
        {"startOfTrackMenuItem", "Start of Track", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Left)},
        {"endOfTrackMenuItem", "End of Track", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Right)},
        {"selectPreviousMarkMenuItem", "Select Previous Mark", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Left)},
        {"selectNextMarkMenuItem", "Select Next Mark", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Right)},
    };
    for (const PlaybackItem& item : items)
        addItem(ui->playbackMenu, QString::fromLatin1(item.outlet), QString::fromUtf8(item.title), item.keys);

    ui->viewMenu = named(ui->menuBar->addMenu(QStringLiteral("&View")), QStringLiteral("viewMenu"));
    addItem(ui->viewMenu, QStringLiteral("waveformModeMenuItem"), QStringLiteral("Waveform"),
            QKeySequence(Qt::CTRL | Qt::Key_1));
    addItem(ui->viewMenu, QStringLiteral("equalizerModeMenuItem"), QStringLiteral("Equalizer"),
            QKeySequence(Qt::CTRL | Qt::Key_2));
    addItem(ui->viewMenu, QStringLiteral("lyricsModeMenuItem"), QStringLiteral("Lyrics"),
            QKeySequence(Qt::CTRL | Qt::Key_3));
    addItem(ui->viewMenu, QStringLiteral("tunesModeMenuItem"), QStringLiteral("Show Library"),
            QKeySequence(Qt::CTRL | Qt::Key_L));
    // The side bar's lists, checked while shown.
    ui->viewMenu->addSeparator();
    addItem(ui->viewMenu, QStringLiteral("marksListMenuItem"), QStringLiteral("Marks List"),
            QKeySequence(Qt::CTRL | Qt::Key_M));
    addItem(ui->viewMenu, QStringLiteral("upNextListMenuItem"), QStringLiteral("Up Next List"),
            QKeySequence(Qt::CTRL | Qt::Key_U));
    // By now the window, the menu bar and the file, playback and view menus are set in `ui`, so
    // they can be used there.
    addMainMenuItems(*ui);
    // The list gives the order in which Tab visits the regions. Installing also renames at once
    // what named() labelled: "mainMenu" is announced as "Menu Bar", and the window's accessible
    // name is cleared so that its title is read. Object names stay as they were, so look widgets
    // up by those.
    MainWindowFocusOrder::install(window, {ui->topToolbarContainerView, ui->scrubberWaveformContainerView,
                                           ui->modeContainerView, ui->marksSplitContainerView,
                                           ui->bottomAreaContainerView});
    return ui;
}
