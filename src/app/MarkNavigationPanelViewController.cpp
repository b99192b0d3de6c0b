/*
 * Builds a centred row of three buttons and turns their clicks into requests to others. The outer
 * two go straight to the playback controller, while the middle one sends a named action to the
 * main window controller. The middle button has two faces, add and delete, chosen by the
 * controller's canDeleteMark. That face is set when the view loads, after each press and whenever
 * the observed key changes.
 */
#include "app/MarkNavigationPanelViewController.h"

#include "app/AppController.h"
#include "app/AppShellPanes.h"
#include "platform/foundation/DispatchQueue.h"
#include "playback/AudioPlaybackController.h"
#include "ui/toolkit/CVNMacUIView.h"
#include "ui/toolkit/VelloraMacButton.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>

namespace {
// Free functions have no class context for translation, so the context is spelled out here and has
// to match the one in the translation files.
QString tr(const char* text) {
    return QCoreApplication::translate("MarkNavigationPanelViewController", text);
}

// One size for all three buttons, 40 by 32, keeps the row even.
VelloraMacButton* markButton(QWidget* parent, const QString& name, const QString& accessible, const QString& label,
                             const QString& type) {
    return makePaneButton(parent, name, accessible, label, type, QSize(40, 32));
}
} // namespace

MarkNavigationPanelViewController::MarkNavigationPanelViewController() {
    setTitle(QStringLiteral("MarkNavigationPanelViewController"));
}

// The observation is null if loadView never ran or found no playback controller, hence the check.
MarkNavigationPanelViewController::~MarkNavigationPanelViewController() {
    if (m_canDeleteMarkKvo)
        m_canDeleteMarkKvo->removeObservation();
}

// Null when the base class has no controller or holds one of another type, so callers test the
// result before use.
std::shared_ptr<AudioPlaybackController> MarkNavigationPanelViewController::playback() {
    return std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
}

QWidget* MarkNavigationPanelViewController::makeView() {
    auto* view = new CVNMacUIView;
    view->setObjectName(QStringLiteral("MarkNavigationPanelViewController"));
    view->setAccessibleName(tr("Mark Navigation"));
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(6, 4, 6, 4);
    // Without spacing the buttons touch and read as one control, with the rounded types at its two
    // ends.
    row->setSpacing(0);
    m_prevMarkButton = markButton(view, QStringLiteral("prevMarkButton"), tr("Previous Mark"),
                                  QStringLiteral("labelPrevMark"), QStringLiteral("roundedLeft"));
    m_addMarkButton = markButton(view, QStringLiteral("addMarkButton"), tr("Add Mark"),
                                 QStringLiteral("labelToggleAddDeleteMark"), QStringLiteral("square"));
    m_nextMarkButton = markButton(view, QStringLiteral("nextMarkButton"), tr("Next Mark"),
                                  QStringLiteral("labelNextMark"), QStringLiteral("roundedRight"));
    // Equal stretches before and after the buttons keep the group in the middle at any width.
    row->addStretch(1);
    row->addWidget(m_prevMarkButton);
    row->addWidget(m_addMarkButton);
    row->addWidget(m_nextMarkButton);
    row->addStretch(1);
    // The view is the context of these connections, so they end with it. The lambdas hold a bare
    // this, so the controller has to live as long as the view can be clicked.
    QObject::connect(m_prevMarkButton, &QAbstractButton::clicked, view, [this] { prevMarkButtonPressed(); });
    QObject::connect(m_nextMarkButton, &QAbstractButton::clicked, view, [this] { nextMarkButtonPressed(); });
    // The clicked signal carries no modifiers, so the keyboard is asked at the moment of the
    // click.
    QObject::connect(m_addMarkButton, &QAbstractButton::clicked, view,
                     [this] { addMarkButtonPressed(QGuiApplication::keyboardModifiers()); });
    return view;
}

void MarkNavigationPanelViewController::loadView() {
    MacAudioBaseViewController::loadView();
    // Runs before the controller check, so the button gets its add face even when there is nothing
    // to observe.
    updateMarkButton();
    auto controller = playback();
    if (!controller)
        return;
    // shared_from_this needs a shared_ptr owner already in place, so this can't move to the
    // constructor. The block captures nothing and finds the pane through the observer it is
    // handed.
    m_canDeleteMarkKvo = CVNKeyValueObserver::addKvoWithObject(
        controller, shared_from_this(), QStringLiteral("canDeleteMark"), 0, CVNKeyValueObserverBlockMethodMainAsync,
        platform::DispatchQueue::main(),
        [](const platform::ObjectPtr& obs, const QString&, const platform::ObjectPtr&, const platform::KeyValueChange&) {
            if (auto pane = std::dynamic_pointer_cast<MarkNavigationPanelViewController>(obs))
                pane->updateMarkButton();
        });
}

void MarkNavigationPanelViewController::prevMarkButtonPressed() {
    if (auto controller = playback())
        controller->skipToPreviousAudioMark(false);
}

void MarkNavigationPanelViewController::nextMarkButtonPressed() {
    if (auto controller = playback())
        controller->skipToNextAudioMark(false);
}

void MarkNavigationPanelViewController::addMarkButtonPressed(Qt::KeyboardModifiers modifiers) {
    auto controller = playback();
    auto app = mainWindowControllerOfPanes();
    if (controller && app) {
        QString action = QStringLiteral("addMarkMenuSelected:");
        // Deleting wins over Alt: with a deletable mark, Alt-click still deletes. Alt only matters
        // when a mark would be added.
        if (controller->canDeleteMark())
            action = QStringLiteral("deleteMarkMenuSelected:");
        else if (modifiers & Qt::AltModifier)
            action = QStringLiteral("addMarkAndEditMenuSelected:");
        app->tryToPerform(action, m_addMarkButton);
    }
    // The observer's block comes later through the main queue; this brings the button up to date
    // at once, also when no action was sent.
    updateMarkButton();
}

void MarkNavigationPanelViewController::updateMarkButton() {
    // Null before makeView has run and again once the view has destroyed its buttons.
    if (!m_addMarkButton)
        return;
    auto controller = playback();
    const bool canDelete = controller && controller->canDeleteMark();
    m_addMarkButton->setState(canDelete ? 1 : 0);
    // The label names what the next press will do, and serves as both accessible name and tooltip.
    const QString label = canDelete ? tr("Delete Mark") : tr("Add Mark");
    m_addMarkButton->setAccessibleName(label);
    m_addMarkButton->setToolTip(label);
}
