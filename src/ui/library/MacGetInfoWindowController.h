#pragma once

#include "app/AppWindowControllers.h"
#include "ui/marks/MacAudioBaseWindowController.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QUrl>
#include <functional>

class CVNMediaItemLocalData;
class CVNMediaPlaylist;

// The Get Info window: one song of those it was given at a time, its titles and notes to edit, its file with
// a way to reveal it in the file manager, its size, its tempo with a reload from the file, and the playlists
// it is in, through which the main window's library shows it. One window for the application's life.
class MacGetInfoWindowController : public MacAudioBaseWindowController, public AppGetInfoWindow {
public:
    using SongPtr = std::shared_ptr<CVNMediaItemLocalData>;
    using PlaylistPtr = std::shared_ptr<CVNMediaPlaylist>;

    MacGetInfoWindowController();
    ~MacGetInfoWindowController() override;

    void setMediaItems(const QList<SongPtr>& items) override;
    void setSelectedItemIndex(int index) override;
    const QList<SongPtr>& mediaItems() const { return m_mediaItems; }
    qint64 selectedItemIndex() const { return m_selectedItemIndex; }
    SongPtr selectedSong() const;

    void doneButtonPressedAndClose();
    void cancelButtonPressedAndClose();
    void reloadBPMButtonClicked();
    void showInFinderButtonClicked();
    void playlistItemSelected();
    // Writes the fields that differ from the song (Done, or Return in a field).
    void commitFields();

    // "12.3 MB": grouped thousands, at most one decimal, then the unit.
    static QString fileSizeText(double megabytes, const QLocale& locale = QLocale());
    // The tempo as the song holds it, to a hundredth ("89.5", "120"); "None" without one.
    static QString bpmText(const QVariant& bpm, const QLocale& locale = QLocale());
    // Reveals the file through the desktop's file manager service, else opens its folder. Never a command line.
    static bool revealInFileManager(const QUrl& file, const std::function<bool(const QString& uri)>& showItems = {},
                                    const std::function<bool(const QUrl&)>& openUrl = {});

    QComboBox* mediaItemsPopUpButton() const { return m_songsPopUp; }
    QLineEdit* titleField() const { return m_title; }
    QLineEdit* artistField() const { return m_artist; }
    QLineEdit* albumField() const { return m_album; }
    QPlainTextEdit* notesField() const { return m_notes; }
    QLabel* filePathControl() const { return m_path; }
    QLabel* fileSizeField() const { return m_size; }
    QLabel* bpmField() const { return m_bpm; }
    QComboBox* playListPopUpButton() const { return m_playlists; }
    const QList<PlaylistPtr>& playlistArrangedObjects() const { return m_playlistObjects; }

    // Tests catch these; by default the store, the desktop and the main window's library.
    std::function<bool(const SongPtr&)> loadBPMFromFile;
    std::function<void(const QUrl&)> reveal;
    std::function<void(const SongPtr&, const PlaylistPtr&)> showSongInPlaylist;

protected:
    void buildContent(QBoxLayout* layout) override;
    QString title() const override;
    void windowDidLoad() override;

private:
    void showSelectedSong();

    QList<SongPtr> m_mediaItems;
    qint64 m_selectedItemIndex = 0;
    QList<PlaylistPtr> m_playlistObjects;
    QPointer<QComboBox> m_songsPopUp, m_playlists;
    QPointer<QLineEdit> m_title, m_artist, m_album;
    QPointer<QPlainTextEdit> m_notes;
    QPointer<QLabel> m_path, m_size, m_bpm;
    QPointer<QPushButton> m_reveal;
    bool m_filling = false;
};

// Installs the window's maker under its class name, so the toolbar and the menus open it.
void registerGetInfoWindow();
