/*
 * Hosts the up-next and marks lists side by side and slides them in and out by moving two
 * fixed-width holders and resizing the outer holder. The public setters go through slide, which
 * places the list, flips the flag with its notifications, lays everything out and moves the
 * keyboard focus. adjustViewsAnimated computes the leading positions from the two flags, and
 * placeHolders applies them, also whenever the view is resized. The lists' views are loaded only
 * when they are first placed.
 */
#include "app/MacTunesAndMarksSideBarViewController.h"

#include "app/AppController.h"
#include "app/AppShellPanes.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/Log.h"
#include "ui/toolkit/CVNMacUIView.h"
#include "ui/toolkit/CVNViewEnhancements.h"

#include <QEvent>
#include <QTableView>
#include <QVariant>

namespace {
// The same keys serve the class info and the change notifications in setVisible, and they must
// match for observers to be told.
const QString kMarksVisible = QStringLiteral("marksVisible");
const QString kUpNextVisible = QStringLiteral("upNextVisible");

// The widget in a pane that takes the keys: its table when it has one, else the pane's view.
QWidget* focusTargetOf(QWidget* paneView) {
    if (!paneView)
        return nullptr;
    // findChild searches the whole subtree, so a table nested inside other containers is found as
    // well.
    if (auto* table = paneView->findChild<QTableView*>())
        return table;
    return paneView;
}

// Calls a function whenever the watched widget is resized. It returns false so that the widget
// still receives the event itself.
class ResizeFollower : public QObject {
public:
    ResizeFollower(QObject* parent, std::function<void()> onResize)
        : QObject(parent), m_onResize(std::move(onResize)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            m_onResize();
        return false;
    }

private:
    std::function<void()> m_onResize;
};
} // namespace

const platform::ClassInfo& MacTunesAndMarksSideBarViewController::staticClassInfo() {
    using C = MacTunesAndMarksSideBarViewController;
    // Writing either flag by key uses the animated setter. Both flags are manual because
    // setVisible sends their notifications itself, and isSomethingVisible is declared to depend on
    // them so that its observers hear of either change.
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<C>(QStringLiteral("MacTunesAndMarksSideBarViewController"),
                                      MacAudioBaseViewController::staticClassInfo())
            .property(kMarksVisible, &C::marksVisible, &C::setMarksVisibleAnimated)
            .property(kUpNextVisible, &C::upNextVisible, &C::setUpNextVisibleAnimated)
            .readonly(QStringLiteral("isSomethingVisible"), &C::isSomethingVisible)
            .readonly(QStringLiteral("requiredWidth"), &C::requiredWidth)
            .affectedBy(QStringLiteral("isSomethingVisible"), {kMarksVisible, kUpNextVisible})
            .manual(kMarksVisible)
            .manual(kUpNextVisible)
            .build();
    return info;
}

MacTunesAndMarksSideBarViewController::MacTunesAndMarksSideBarViewController()
    : AppPaneViewController(QStringLiteral("MacTunesAndMarksSideBarViewController")) {}

std::shared_ptr<MacAudioBaseViewController> MacTunesAndMarksSideBarViewController::marksTablePane() {
    if (!m_marksTableViewController)
        m_marksTableViewController = AppPaneFactory::make(QStringLiteral("MacMarksTableViewController"));
    return m_marksTableViewController;
}

// The pane is made on demand even from this const getter, hence the const_cast. The result is null
// when the factory's pane is not a MarksTableEditor.
std::shared_ptr<MarksTableEditor> MacTunesAndMarksSideBarViewController::marksTableViewController() const {
    return std::dynamic_pointer_cast<MarksTableEditor>(
        const_cast<MacTunesAndMarksSideBarViewController*>(this)->marksTablePane());
}

std::shared_ptr<MacAudioBaseViewController> MacTunesAndMarksSideBarViewController::upNextQueueViewController() {
    if (!m_upNextQueueViewController)
        m_upNextQueueViewController = AppPaneFactory::make(QStringLiteral("MacUpNextQueueViewController"));
    return m_upNextQueueViewController;
}

QWidget* MacTunesAndMarksSideBarViewController::makeView() {
    QWidget* view = AppPaneViewController::makeView();
    auto holder = [view](const QString& name, double width) {
        auto* box = new CVNMacUIView(view);
        box->setObjectName(name);
        box->setAccessibleName(name);
        box->setFixedWidth(int(width));
        return box;
    };
    // The marks holder is created second, so Qt stacks it above the up-next holder wherever the
    // two overlap.
    m_upNextContainerView = holder(QStringLiteral("upNextContainerView"), kUpNextWidth);
    m_marksContainerView = holder(QStringLiteral("marksContainerView"), kMarksWidth);
    return view;
}

void MacTunesAndMarksSideBarViewController::viewDidLoad() {
    AppPaneViewController::viewDidLoad();
    // The lists are made when they first slide in (a start with the side bar closed builds neither); the marks
    // list follows the song's marks from now on all the same, for the commands that edit them.
    if (auto editor = marksTableViewController())
        editor->followTheSongsMarks();
    // Calls setVisible directly because slide returns early when the flag is already false and
    // would also move the keyboard focus. The layout call after these closes the side bar to width
    // 0.
    setVisible(m_marksVisible, false, kMarksVisible, false);
    setVisible(m_upNextVisible, false, kUpNextVisible, false);
    adjustViewsAnimated(false);
    // The holders keep their leading positions whenever the side bar is laid out again.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    // The view owns the filter object and may outlive the pane, so the callback holds the pane
    // weakly.
    view()->installEventFilter(new ResizeFollower(view(), [weak] {
        if (auto self = std::static_pointer_cast<MacTunesAndMarksSideBarViewController>(weak.lock()))
            self->placeHolders();
    }));
}

// The assignment has to sit between the two calls, so that observers can see the value before and
// after. The last argument is unused here; the movement is done by adjustViewsAnimated.
void MacTunesAndMarksSideBarViewController::setVisible(bool& member, bool visible, const QString& key, bool) {
    willChangeValueForKey(key);
    member = visible;
    didChangeValueForKey(key);
}

void MacTunesAndMarksSideBarViewController::setMarksVisible(bool visible, bool animated) {
    slide(m_marksVisible, visible, kMarksVisible, animated, marksTablePane());
}

void MacTunesAndMarksSideBarViewController::setUpNextVisible(bool visible, bool animated) {
    slide(m_upNextVisible, visible, kUpNextVisible, animated, upNextQueueViewController());
}

// The order matters: the list is placed first because adjustViewsAnimated shows only lists that
// already sit in their holder, and the flag is set before it because the layout is computed from
// the flags. An unchanged value returns at once and leaves the focus alone.
void MacTunesAndMarksSideBarViewController::slide(bool& member, bool visible, const QString& key, bool animated,
                                                  const std::shared_ptr<MacAudioBaseViewController>& list) {
    if (visible == member)
        return;
    if (visible)
        placeList(list);
    setVisible(member, visible, key, animated);
    adjustViewsAnimated(animated);
    // The keys go to the list that came, or back to the mode pane when it went.
    QWidget* target = visible ? focusTargetOf(list->view()) : nullptr;
    if (!visible)
        if (auto app = mainWindowControllerOfPanes())
            if (auto mode = app->velloraModeViewController())
                target = mode->currentModalView();
    if (auto* window = appkit::Window::mainWindow(); window && target)
        window->makeFirstResponder(target);
}

void MacTunesAndMarksSideBarViewController::placeList(const std::shared_ptr<MacAudioBaseViewController>& list) {
    // Tells the lists apart by comparing pointers. This works because setUpNextVisible has already
    // created and stored the queue pane before it gets here.
    const bool upNext = list == m_upNextQueueViewController;
    QWidget* holder = upNext ? m_upNextContainerView.data() : m_marksContainerView.data();
    // A list already in its holder is left alone. isViewLoaded is asked first because view()
    // further down is what loads the view.
    if (!holder || !list || (list->isViewLoaded() && list->viewIfLoaded()->parentWidget() == holder))
        return;
    CVNViewEnhancements::addAutoLayoutSubview(holder, list->view());
    // The queue's own pane shows the playlist summary above its list; a stand-in pane ignores the key.
    if (upNext)
        list->setValueForKey(true, QStringLiteral("showPlaylistSummary"));
    CVNTrace(QStringLiteral("The side bar made its %1 list").arg(upNext ? "up-next" : "marks"));
}

void MacTunesAndMarksSideBarViewController::adjustViewsAnimated(bool animated) {
    QWidget* view = viewIfLoaded();
    if (animated && view && view->parentWidget())
        view->parentWidget()->adjustSize();
    // Suppose the up-next list is 300 wide and the marks list 200. With both visible, up-next
    // starts at 0, marks at 301, and the total is 502, counting one extra pixel after each list.
    // With marks alone, marks starts at 0 and the total is 201, while up-next waits at -301,
    // outside the left edge.
    double w = 0;
    if (m_upNextVisible) {
        m_upNextLeading = 0;
        w = kUpNextWidth + 1;
    } else {
        m_upNextLeading = -1 - kUpNextWidth;
    }
    if (m_marksVisible) {
        m_marksLeading = w;
        w += kMarksWidth + 1;
    } else {
        // A hidden marks list ends where the visible part ends: with the widths above, it starts
        // at -200 when the side bar is closed and at 101 when up-next is shown.
        m_marksLeading = w - kMarksWidth;
    }
    // A list not placed yet stays as it is: it is placed as it slides in.
    const auto showPlaced = [](const std::shared_ptr<MacAudioBaseViewController>& list, QWidget* holder, bool on) {
        if (list && list->isViewLoaded() && holder && list->viewIfLoaded()->parentWidget() == holder)
            list->viewIfLoaded()->setVisible(on);
    };
    // A hidden marks holder can lie over the up-next holder, so its list is hidden as well as
    // moved; otherwise it would cover its neighbour.
    showPlaced(m_upNextQueueViewController, m_upNextContainerView, m_upNextVisible);
    showPlaced(m_marksTableViewController, m_marksContainerView, m_marksVisible);
    // The present width, which may be halfway through an earlier slide, so a quick change of mind
    // continues from where the edge is now.
    const double from = m_outerHolder ? m_outerHolder->width() : 0;
    if (m_outerHolder) {
        if (animated && from != w) {
            // The animation can outlive this call and even the holder, so the step lambda keeps
            // its own guarded pointer.
            QPointer<QWidget> holder = m_outerHolder;
            appkit::AnimationContext::runAnimationGroup([&](appkit::AnimationContext& context) {
                context.setDuration(kSlideDuration);
                context.setAllowsImplicitAnimation(true);
                appkit::AnimationContext::animate(holder, "sideBarWidth", from, w, [holder](double value) {
                    if (holder)
                        holder->setFixedWidth(int(value + 0.5));
                });
            });
        } else {
            // A slide still running would go on overwriting the width, so it is cancelled before
            // the final value is set.
            appkit::AnimationContext::cancel(m_outerHolder, "sideBarWidth");
            m_outerHolder->setFixedWidth(int(w));
        }
    }
    // Holds the final width at once, even while the outer holder is still moving towards it.
    m_requiredWidth = w;
    placeHolders();
}

// Positions are set by hand from the stored leading values, with the full height of the view.
// Before the view is loaded there is nothing to place.
void MacTunesAndMarksSideBarViewController::placeHolders() {
    QWidget* view = viewIfLoaded();
    if (!view)
        return;
    const int height = view->height();
    if (m_upNextContainerView)
        m_upNextContainerView->setGeometry(int(m_upNextLeading), 0, int(kUpNextWidth), height);
    if (m_marksContainerView)
        m_marksContainerView->setGeometry(int(m_marksLeading), 0, int(kMarksWidth), height);
}
