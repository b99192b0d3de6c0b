/*
 * Builds a horizontal strip of three container widgets and fills each with the view of a child
 * controller. makeView creates the empty containers, and loadView then puts the children's views
 * into them. The child controllers are created on first request by their accessors and kept in
 * shared pointers, so later calls return the same instance.
 */
#include "app/MacBottomToolbarViewController.h"

#include "app/AppPanes.h"
#include "app/MarkNavigationPanelViewController.h"
#include "app/TunesNavigationViewController.h"
#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/CVNMacUIView.h"
#include "ui/toolkit/CVNViewEnhancements.h"

#include <QCoreApplication>
#include <QHBoxLayout>

MacBottomToolbarViewController::MacBottomToolbarViewController() {
    setTitle(QStringLiteral("MacBottomToolbarViewController"));
}

std::shared_ptr<TunesNavigationViewController> MacBottomToolbarViewController::tunesNavigationViewController() {
    if (!m_tunesNavigationViewController)
        m_tunesNavigationViewController = MacAudioBaseViewController::make<TunesNavigationViewController>();
    return m_tunesNavigationViewController;
}

std::shared_ptr<MarkNavigationPanelViewController> MacBottomToolbarViewController::markNavigationPanelViewController() {
    if (!m_markNavigationPanelViewController)
        m_markNavigationPanelViewController = MacAudioBaseViewController::make<MarkNavigationPanelViewController>();
    return m_markNavigationPanelViewController;
}

// The pane comes from the factory by name, so it is held as the base type and may not implement
// BasicLoopPanelCommands.
std::shared_ptr<MacAudioBaseViewController> MacBottomToolbarViewController::basicLoopPanelViewController() {
    if (!m_basicLoopPanelViewController)
        m_basicLoopPanelViewController = AppPaneFactory::make(QStringLiteral("BasicLoopPanelViewController"));
    return m_basicLoopPanelViewController;
}

// Creates nothing: the result is null until the non-const overload has built the pane, and also
// when the cast fails. A call on a non-const object picks the other overload, so this one is
// reached through a const object or the BottomToolbarPanels interface.
std::shared_ptr<BasicLoopPanelCommands> MacBottomToolbarViewController::basicLoopPanelViewController() const {
    return std::dynamic_pointer_cast<BasicLoopPanelCommands>(m_basicLoopPanelViewController);
}

QWidget* MacBottomToolbarViewController::makeView() {
    auto* view = new CVNMacUIView;
    view->setObjectName(QStringLiteral("MacBottomToolbarViewController"));
    view->setAccessibleName(QCoreApplication::translate("MacBottomToolbarViewController", "Transport Bar"));
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto holder = [view](const QString& name) {
        auto* box = new QWidget(view);
        box->setObjectName(name);
        box->setAccessibleName(name);
        return box;
    };
    m_tunesNavigationContainerView = holder(QStringLiteral("tunesNavigationContainerView"));
    m_markNavigationPanelContainerView = holder(QStringLiteral("markNavigationPanelContainerView"));
    m_basicLoopPanelContainerView = holder(QStringLiteral("basicLoopPanelContainerView"));
    m_tunesNavigationContainerView->setMinimumWidth(300);
    m_markNavigationPanelContainerView->setMinimumWidth(140);
    m_basicLoopPanelContainerView->setMinimumWidth(262); // seven whole buttons, the gap and the margins
    // The stretch factors share the width 3:1:2, so 1200 pixels give about 600, 200 and 400. The
    // minimum widths, 702 together, limit how narrow the strip can get.
    row->addWidget(m_tunesNavigationContainerView, 3);
    row->addWidget(m_markNavigationPanelContainerView, 1);
    row->addWidget(m_basicLoopPanelContainerView, 2);
    view->setMinimumHeight(52);
    return view;
}

void MacBottomToolbarViewController::loadView() {
    // Has to come first, because the container pointers used below are set by makeView.
    MacAudioBaseViewController::loadView();
    CVNViewEnhancements::addAutoLayoutSubview(m_markNavigationPanelContainerView,
                                              markNavigationPanelViewController()->view());
    CVNViewEnhancements::addAutoLayoutSubview(m_basicLoopPanelContainerView, basicLoopPanelViewController()->view());
    CVNViewEnhancements::addAutoLayoutSubview(m_tunesNavigationContainerView, tunesNavigationViewController()->view());
}
