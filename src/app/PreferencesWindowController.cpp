/*
 * Builds the preferences window from one table of tabs and keeps the toolbar, the stacked pages,
 * the title and the remembered identifier in step. A click, a show method or a restored value ends
 * in tabViewWillSelectTabViewItem() and setSelectedTabIdentifier(), which call each other; the
 * stored identifier is what stops the recursion. Panes are created by paneOfTab() when a tab is
 * first needed and then kept, so a registered maker has to be in place before its tab is first
 * selected.
 */
#include "app/PreferencesWindowController.h"

#include "app/AppPanes.h"
#include "app/AppShellPanes.h"
#include "app/MacAudioDevicePrefsViewController.h"
#include "app/MacPlaybackSettingsViewController.h"
#include "app/MacPreferencePanes.h"
#include "artwork/CVNIconDrawings.h"
#include "platform/foundation/Log.h"
#include "ui/toolkit/CVNViewEnhancements.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("PreferencesWindowController", text);
}

struct TabRow {
    const char* identifier;
    const char* title;
    const char* paneClass;
    CVNImageDrawFunction icon;
};
// Rows are looked up by Tab value, so their order must follow the enum: Durations is 3 and must be
// the fourth row. A tab added to only one of the two would shift or empty the rows.
constexpr TabRow kTabs[PreferencesWindowController::TabCount] = {
    {"playback", "Playback", "MacPlaybackSettingsViewController", DrawIconPlay},
    {"globals", "Globals", "MacGlobalsViewController", DrawIconBulletList},
    {"audiomarks", "Audiomarks", "MacMarksSettingsViewController", DrawIconAudioMark},
    {"durations", "Durations", "MacDurationsViewController", DrawIconDelay},
    {"defaults", "Defaults", "MacDefaultsSettingsViewController", DrawIconList},
    {"audioDevices", "Audio Devices", "MacAudioDevicePrefsViewController", DrawIconVolumeMax},
    {"advanced", "Advanced", "MacAdvancedPreferencesViewController", DrawIconEQMode},
    {"midi", "MIDI", "MacMidiPreferencesViewController", DrawIconSharp},
};

// A tab's drawing as the toolbar's icon, in the window's text colour, sharp at twice the size too.
QIcon tabIcon(CVNImageDrawFunction draw, const QColor& color) {
    // Drawing uses logical coordinates at both scales. At scale 2 the pixmap has 48 by 48 pixels
    // and a ratio of 2, so the 20-unit square starting at 2 covers pixels 4 to 44.
    QIcon icon;
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap pixmap(QSize(24, 24) * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.save();
        draw(painter, color, QRectF(2, 2, 20, 20));
        painter.restore();
        // The painter has to finish before the pixmap is copied into the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// A pane whose controls another part of the application brings: it carries its class name until then.
class PlaceholderPreferencePane : public appkit::ViewController {
public:
    explicit PlaceholderPreferencePane(QString className) : m_className(std::move(className)) {}
    QWidget* makeView() override {
        auto* view = new QWidget;
        view->setObjectName(m_className);
        view->setAccessibleName(m_className);
        return view;
    }

private:
    QString m_className;
};

QHash<QString, PreferencesWindowController::PaneMaker>& paneMakers() {
    // A local static is built on first use, so a pane can be registered even while other static
    // objects are still being initialised.
    static QHash<QString, PreferencesWindowController::PaneMaker> makers;
    return makers;
}
} // namespace

void PreferencesWindowController::registerPane(const QString& className, PaneMaker maker) {
    // A second registration under the same class name replaces the first, but a pane already made
    // stays in m_panes.
    paneMakers().insert(className, std::move(maker));
}

PreferencesWindowController::PreferencesWindowController() = default;

PreferencesWindowController::~PreferencesWindowController() {
    appkit::RestorationStore::shared().unregisterObject(QString::fromLatin1(kRestorationIdentifier));
}

QString PreferencesWindowController::identifierOfTab(Tab tab) {
    return QString::fromLatin1(kTabs[tab].identifier);
}

QString PreferencesWindowController::titleOfTab(Tab tab) {
    return tr(kTabs[tab].title);
}

QString PreferencesWindowController::paneClassOfTab(Tab tab) {
    return QString::fromLatin1(kTabs[tab].paneClass);
}

appkit::Window* PreferencesWindowController::loadWindow() {
    auto* window = new appkit::Window;
    window->setObjectName(QStringLiteral("prefsWindow"));
    window->setAccessibleName(tr("Preferences"));
    // Closing only hides the window, so its tabs and panes are still there when it is shown again.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    logWhenActivated(window, QStringLiteral("The preferences window became key"));
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_toolbar = new QToolBar(window);
    m_toolbar->setObjectName(QStringLiteral("preferencesToolbar"));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setMovable(false);
    m_toolbar->setAccessibleName(tr("Preference Panes"));
    // The button that shows the panes a narrow window has no room for.
    if (auto* more = m_toolbar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
        more->setAccessibleName(tr("More Panes"));
    auto* group = new QActionGroup(m_toolbar);
    // Checking one item unchecks the others, so setSelectedTabIdentifier() has to check only the
    // new one.
    group->setExclusive(true);
    m_tabView = new QStackedWidget(window);
    m_tabView->setObjectName(QStringLiteral("tabView"));
    for (int k = 0; k < TabCount; ++k) {
        QAction* item = m_toolbar->addAction(titleOfTab(Tab(k)));
        item->setObjectName(QString::fromLatin1(kTabs[k].identifier) + QStringLiteral("ToolbarItem"));
        item->setCheckable(true);
        group->addAction(item);
        m_toolbarItems[size_t(k)] = item;
        auto* tabItem = new QWidget(m_tabView);
        tabItem->setObjectName(QString::fromLatin1(kTabs[k].identifier) + QStringLiteral("TabViewItem"));
        m_tabViewItems[size_t(k)] = tabItem;
        m_tabView->addWidget(tabItem);
        // triggered comes from a user's click but not from setChecked(), so checking the item in
        // setSelectedTabIdentifier() does not lead back into selectTab().
        QObject::connect(item, &QAction::triggered, m_toolbar, [this, k] { selectTab(Tab(k)); });
        // The tab's button, found by name (and by where it is shown) from outside.
        if (QWidget* button = m_toolbar->widgetForAction(item)) {
            button->setObjectName(QString::fromLatin1(kTabs[k].identifier) + QStringLiteral("ToolbarButton"));
            logPositionWhenShown(button);
        }
    }
    column->addWidget(m_toolbar);
    column->addWidget(m_tabView, 1);
    window->resize(640, 460);
    return window;
}

void PreferencesWindowController::windowDidLoad() {
    // Every tab view item carries its toolbar item's identifier (the Defaults pair included).
    for (int k = 0; k < TabCount; ++k)
        m_tabViewItems[size_t(k)]->setProperty("identifier", identifierOfTab(Tab(k)));
    const QColor ink = m_toolbar->palette().color(QPalette::WindowText);
    for (int k = 0; k < TabCount; ++k)
        m_toolbarItems[size_t(k)]->setIcon(tabIcon(kTabs[k].icon, ink));
    // An empty identifier stands for Playback. The stack already shows page 0 at this point, but
    // without a pane, a title or a checked item; this call supplies all three.
    setSelectedTabIdentifier(QString());
}

std::shared_ptr<appkit::ViewController> PreferencesWindowController::paneOfTab(Tab tab) {
    // A reference into the array, so whatever is assigned below is kept for later calls.
    auto& pane = m_panes[size_t(tab)];
    if (!pane) {
        if (tab == AudioDevices)
            pane = std::make_shared<MacAudioDevicePrefsViewController>();
        else if (tab == Playback)
            pane = std::make_shared<MacPlaybackSettingsViewController>();
        else if (const PaneMaker maker = paneMakers().value(paneClassOfTab(tab)))
            pane = maker();
        else if (AppPaneFactory::isRegistered(paneClassOfTab(tab)))
            pane = AppPaneFactory::make(paneClassOfTab(tab));
        // Reached with no pane when nothing is registered for the class, and also when a maker
        // returned null. The placeholder comes last, so callers can use the result without a null
        // check.
        if (!pane)
            pane = makeConfigPreferencePane(paneClassOfTab(tab));
        if (!pane)
            pane = std::make_shared<PlaceholderPreferencePane>(paneClassOfTab(tab));
    }
    return pane;
}

int PreferencesWindowController::shownTab() const {
    // Gives -1 until the window has been loaded, and does not load it.
    return m_tabView ? m_tabView->currentIndex() : -1;
}

void PreferencesWindowController::selectTab(Tab tab) {
    // m_tabView is null until loadWindow() has run, so the window is asked for before the stack is
    // used.
    window();
    // The index alone is not enough: a new stack stands at page 0 before any tab has been
    // prepared. Selecting the tab that is already shown and remembered skips the preparation.
    if (m_tabView->currentIndex() != int(tab) || m_selectedTabIdentifier != identifierOfTab(tab))
        tabViewWillSelectTabViewItem(int(tab));
    m_tabView->setCurrentIndex(int(tab));
}

void PreferencesWindowController::tabViewWillSelectTabViewItem(int index) {
    if (index < 0 || index >= TabCount)
        return;
    QWidget* item = m_tabViewItems[size_t(index)];
    QWidget* paneView = paneOfTab(Tab(index))->view();
    // A pane selected before already sits in its page, and adding it again would repeat its layout
    // set-up.
    if (paneView->parentWidget() != item)
        CVNViewEnhancements::addAutoLayoutSubview(item, paneView);
    window()->setWindowTitle(titleOfTab(Tab(index)));
    setSelectedTabIdentifier(item->property("identifier").toString());
}

void PreferencesWindowController::setSelectedTabIdentifier(const QString& identifier) {
    window();
    QString wanted = identifier;
    // With another tab selected, the nested call does the whole switch to Playback, and the
    // comparison below then ends this one.
    if (wanted.isEmpty()) {
        wanted = identifierOfTab(Playback);
        if (m_selectedTabIdentifier != wanted)
            tabViewWillSelectTabViewItem(Playback);
    }
    if (wanted == m_selectedTabIdentifier)
        return;
    int index = -1;
    for (int k = 0; k < TabCount; ++k)
        if (identifierOfTab(Tab(k)) == wanted)
            index = k;
    if (index < 0)
        return; // an identifier from another version of the window
    // Stored before the nested call below, which comes back here with the same identifier and must
    // find it equal. Going from Playback to Durations, the index is still 0 and not 3, so the tab
    // is prepared once more with its cached pane; the inner call returns early and the page then
    // changes.
    m_selectedTabIdentifier = wanted;
    m_toolbarItems[size_t(index)]->setChecked(true);
    if (m_tabView->currentIndex() != index) {
        tabViewWillSelectTabViewItem(index);
        m_tabView->setCurrentIndex(index);
    }
    CVNTrace(QStringLiteral("The preferences show the %1 tab").arg(wanted));
}

QVariant PreferencesWindowController::restorableValue(const QString& key) const {
    return key == QLatin1String("selectedTabIdentifier") ? QVariant(m_selectedTabIdentifier) : QVariant();
}

void PreferencesWindowController::restoreValue(const QString& key, const QVariant& value) {
    // A value that is not a string is ignored and the current tab stays; an empty string selects
    // Playback.
    if (key == QLatin1String("selectedTabIdentifier") && value.typeId() == QMetaType::QString)
        setSelectedTabIdentifier(value.toString());
}
