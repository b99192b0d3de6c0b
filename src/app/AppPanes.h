#pragma once

#include "ui/toolkit/MacAudioBaseViewController.h"

#include <QVariantMap>
#include <functional>
#include <memory>

class QWidget;

// A pane of the main window that a later part of the application fills. Until then it is an empty container
// whose view carries the pane's class name (objectName and accessible name) and stands in the responder chain
// with its controller behind it.
class AppPaneViewController : public MacAudioBaseViewController {
public:
    explicit AppPaneViewController(QString paneClassName);
    QString paneClassName() const { return m_paneClassName; }
    QWidget* makeView() override;
    void viewDidLoad() override;

private:
    QString m_paneClassName;
};

// The mode container: one content pane at a time (zoomed waveform, equalizer, lyrics) and the library browser
// over it. It hands restoration on to the panes it owns; they come later, so there is nothing to hand on yet.
class MacVelloraModeViewController : public AppPaneViewController {
public:
    MacVelloraModeViewController() : AppPaneViewController(QStringLiteral("MacVelloraModeViewController")) {}
    virtual void encodeRestorableStateWithCoder(QVariantMap& coder) const { Q_UNUSED(coder); }
    virtual void restoreStateWithCoder(const QVariantMap& coder) { Q_UNUSED(coder); }
    // Lyrics paging goes to the lyrics pane once there is one.
    virtual void scrollLyricsOnePageUp(bool up) { Q_UNUSED(up); }
};

// The side bar with the marks list and the up-next queue. Its lists come later; the visibility flags and the
// width it needs are here because the main window saves and restores them.
class MacTunesAndMarksSideBarViewController : public AppPaneViewController {
public:
    MacTunesAndMarksSideBarViewController()
        : AppPaneViewController(QStringLiteral("MacTunesAndMarksSideBarViewController")) {}
    bool marksVisible() const { return m_marksVisible; }
    virtual void setMarksVisible(bool visible, bool animated);
    bool upNextVisible() const { return m_upNextVisible; }
    virtual void setUpNextVisible(bool visible, bool animated);
    // The width the side bar needs while one of its lists shows; 0 while neither does.
    virtual double requiredWidth() const;
    // The holder the side bar lives in: its width is what the outer width constraint sets.
    void setOuterWidthHolder(QWidget* holder) { m_holder = holder; }

private:
    bool m_marksVisible = false;
    bool m_upNextVisible = false;
    QWidget* m_holder = nullptr;
};

// Makes the panes by class name. A part of the application that builds a pane registers its maker here; until
// then the name gets an empty container.
class AppPaneFactory {
public:
    using Maker = std::function<std::shared_ptr<MacAudioBaseViewController>()>;
    static void registerPane(const QString& className, Maker maker);
    static std::shared_ptr<MacAudioBaseViewController> make(const QString& className);
};
