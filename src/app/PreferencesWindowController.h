#pragma once

#include <functional>

#include "platform/appkit/RestorationState.h"
#include "platform/appkit/Window.h"

#include <QPointer>
#include <QStringList>
#include <array>
#include <memory>

class QAction;
class QStackedWidget;
class QToolBar;
namespace appkit {
class ViewController;
}

// The preferences window: a toolbar of eight tabs, one pane each, made on the first selection of its tab. The
// chosen tab is the window's one restorable key, so the window reopens on the tab last shown. Main thread.
class PreferencesWindowController : public appkit::WindowController, public appkit::RestorableState {
public:
    enum Tab { Playback, Globals, Audiomarks, Durations, Defaults, AudioDevices, Advanced, Midi, TabCount };
    static constexpr const char* kRestorationIdentifier = "prefsWindow";

    PreferencesWindowController();
    ~PreferencesWindowController() override;

    // The toolbar item identifiers, which the tab view items share.
    static QString identifierOfTab(Tab tab);
    static QString titleOfTab(Tab tab);
    static QString paneClassOfTab(Tab tab);
    // A later part of the application brings the pane of a tab: its maker, registered by the pane's class name
    // at start-up, replaces the placeholder.
    using PaneMaker = std::function<std::shared_ptr<appkit::ViewController>()>;
    static void registerPane(const QString& className, PaneMaker maker);

    void showPlayback() { selectTab(Playback); }
    void showGlobals() { selectTab(Globals); }
    void showAudiomarks() { selectTab(Audiomarks); }
    void showDurations() { selectTab(Durations); }
    void showDefaults() { selectTab(Defaults); }
    void showAudioDevices() { selectTab(AudioDevices); }
    void showAdvanced() { selectTab(Advanced); }
    void showMidi() { selectTab(Midi); }
    void selectTab(Tab tab);

    // The tab about to be shown: installs its pane and the window title, then remembers it.
    void tabViewWillSelectTabViewItem(int index);
    QString selectedTabIdentifier() const { return m_selectedTabIdentifier; }
    void setSelectedTabIdentifier(const QString& identifier);
    // The pane of a tab, made on first ask.
    std::shared_ptr<appkit::ViewController> paneOfTab(Tab tab);
    int shownTab() const;

    QStringList restorableStateKeyPaths() const override { return {QStringLiteral("selectedTabIdentifier")}; }
    QVariant restorableValue(const QString& key) const override;
    void restoreValue(const QString& key, const QVariant& value) override;

protected:
    appkit::Window* loadWindow() override;
    void windowDidLoad() override;

private:
    QPointer<QToolBar> m_toolbar;
    QPointer<QStackedWidget> m_tabView;
    std::array<QPointer<QAction>, TabCount> m_toolbarItems{};
    std::array<std::shared_ptr<appkit::ViewController>, TabCount> m_panes{};
    std::array<QPointer<QWidget>, TabCount> m_tabViewItems{};
    QString m_selectedTabIdentifier;
};
