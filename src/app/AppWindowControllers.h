#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>

class CVNAudioMark;
class CVNMediaItemLocalData;
class QFileDialog;
class QWidget;
namespace appkit {
class WindowController;
}

// What the get-information window ("MacGetInfoWindowController") takes from the commands that open it: the songs
// it shows and the one selected.
class AppGetInfoWindow {
public:
    virtual ~AppGetInfoWindow() = default;
    virtual void setMediaItems(const QList<std::shared_ptr<CVNMediaItemLocalData>>& items) = 0;
    virtual void setSelectedItemIndex(int index) = 0;
};

// A pane whose selected songs File ▸ Get Info shows while the keyboard is in it (the library's song list); none
// selected leaves the current song to it.
class AppSongSelection {
public:
    virtual ~AppSongSelection() = default;
    virtual QList<std::shared_ptr<CVNMediaItemLocalData>> songsForGetInfo() const = 0;
};

// The windows and sheets the menu commands open, made by class name. A part of the application that builds one
// registers its maker (from a set-up function of its own, called once at start-up); until then the name makes
// nothing and the commands that open it are disabled by validation.
//
// Configuration keys the makers are handed: "windowControllerType" (the position sheet's type), "gainKeyPath"
// (the gain sheet), "panKeyPath" (the pan sheet).
class AppWindowControllerFactory {
public:
    using Maker = std::function<std::shared_ptr<appkit::WindowController>(const QVariantMap& configuration)>;
    static void registerWindowController(const QString& className, Maker maker);
    static void unregisterWindowController(const QString& className);
    static bool canMake(const QString& className);
    static std::shared_ptr<appkit::WindowController> make(const QString& className,
                                                          const QVariantMap& configuration = {});
};

// The accessory of the save panel that exports the processed song to an audio file.
class AudioExportSavePanelAccessory {
public:
    virtual ~AudioExportSavePanelAccessory() = default;
    virtual QWidget* view() = 0;
    virtual void setSavePanel(QFileDialog* panel) = 0;
    virtual void exportToURL(const QUrl& url) = 0;
};

class AudioExportAccessoryFactory {
public:
    using Maker = std::function<std::shared_ptr<AudioExportSavePanelAccessory>()>;
    static void registerMaker(Maker maker);
    static bool canMake();
    static std::shared_ptr<AudioExportSavePanelAccessory> make();
};

// What the commands ask of the loop panel of the bottom toolbar. The bottom toolbar's controller implements
// BottomToolbarPanels once it holds the panel; until then the loop panel's commands are disabled.
class BasicLoopPanelCommands {
public:
    virtual ~BasicLoopPanelCommands() = default;
    virtual void loopAButtonPressed(QObject* sender) = 0;
    virtual void loopBButtonPressed(QObject* sender) = 0;
    virtual void loopXButtonPressed(QObject* sender) = 0;
};
class BottomToolbarPanels {
public:
    virtual ~BottomToolbarPanels() = default;
    virtual std::shared_ptr<BasicLoopPanelCommands> basicLoopPanelViewController() const = 0;
};

// What the commands ask of the marks list of the side bar: its editor. The side bar's controller implements
// SideBarPanels once it holds the list.
class MarksTableEditor {
public:
    virtual ~MarksTableEditor() = default;
    virtual void showMarksEditorForAudioMark(const std::shared_ptr<CVNAudioMark>& mark) = 0;
    // Follows the current song's marks before (and without) the list's view being made; harmless to call again.
    virtual void followTheSongsMarks() {}
};
class SideBarPanels {
public:
    virtual ~SideBarPanels() = default;
    virtual std::shared_ptr<MarksTableEditor> marksTableViewController() const = 0;
};
