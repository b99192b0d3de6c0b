#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class CVNColoredBorderView;
class CVNMacUIView;
class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class VelloraWindow;

// A size of a view that code sets, as a layout constraint's constant would: applying it resizes the view.
class AppLayoutConstraint {
public:
    AppLayoutConstraint() = default;
    AppLayoutConstraint(QWidget* view, Qt::Orientation orientation, bool floating);
    double constant() const { return m_constant; }
    void setConstant(double constant);
    QWidget* view() const { return m_view; }

private:
    QPointer<QWidget> m_view;
    Qt::Orientation m_orientation = Qt::Horizontal;
    bool m_floating = false;
    double m_constant = 0;
};

// What the main interface file holds: the main window with its containers, the notice and status fields, and
// the main menu. Every outlet is a named widget (objectName and accessible name), so tests and screen readers
// find it. The window deletes its widgets; the interface keeps the constraints.
struct MainWindowInterface {
    static MainWindowInterface* build();
    ~MainWindowInterface();

    VelloraWindow* window = nullptr;
    QWidget* mainWindowTopView = nullptr;
    CVNMacUIView* modeContainerView = nullptr;
    CVNMacUIView* bottomNoSongSelectedView = nullptr;
    QWidget* modeSplitContainerView = nullptr;
    QWidget* marksSplitContainerView = nullptr;
    QWidget* topToolbarContainerView = nullptr;
    QWidget* bottomToolbarContainerView = nullptr;
    QWidget* bottomAreaContainerView = nullptr;
    QWidget* bottomControlContainerView = nullptr;
    QWidget* scrubberWaveformContainerView = nullptr;
    QWidget* tempoPitchControllerContainerView = nullptr;
    CVNColoredBorderView* warningNoticeColoredBorderView = nullptr;
    QLabel* warningNoticeTextField = nullptr;
    QLabel* statusTextField = nullptr;
    AppLayoutConstraint bottomAreaViewHeightConstraint;
    AppLayoutConstraint upNextMarksContainerViewLeadingConstraint;
    AppLayoutConstraint upNextMarksContainerViewWidthConstraint;
    AppLayoutConstraint warningNoticeHeightConstraint;
    AppLayoutConstraint warningNoticeWidthConstraint;

    QMenuBar* menuBar = nullptr;
    QMenu* fileMenu = nullptr;
    QMenu* playbackMenu = nullptr;
    QMenu* viewMenu = nullptr;
    // Menu items by outlet name (the 23 playback items, "playPauseMenuItem", "openFileMenuItem", "quitMenuItem",
    // the mode items).
    QHash<QString, QAction*> menuItems;
    QAction* item(const QString& name) const { return menuItems.value(name); }
    // The other menus and submenus by outlet name (MainMenuInterface.cpp).
    QHash<QString, QMenu*> menus;
    QMenu* menu(const QString& name) const { return menus.value(name); }
};
