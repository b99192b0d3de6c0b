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

// What the mode container tells the zoomed waveform pane when its view is taken away or shown again: it stops
// updating its display while hidden and jumps to the playhead when shown.
class AppWaveformVisibility {
public:
    virtual ~AppWaveformVisibility() = default;
    virtual void hideWaveFormViewAnimated(bool animated) = 0;
    virtual void showWaveFormViewAnimated(bool animated) = 0;
};

// Makes the panes by class name. A part of the application that builds a pane registers its maker here; until
// then the name gets an empty container.
class AppPaneFactory {
public:
    using Maker = std::function<std::shared_ptr<MacAudioBaseViewController>()>;
    static void registerPane(const QString& className, Maker maker);
    // Whether a later part has registered a maker for the name (the preferences window keeps its placeholder
    // otherwise).
    static bool isRegistered(const QString& className);
    static std::shared_ptr<MacAudioBaseViewController> make(const QString& className);
};

#include "app/MacTunesAndMarksSideBarViewController.h"
#include "app/MacVelloraModeViewController.h"
