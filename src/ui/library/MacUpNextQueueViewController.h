#pragma once

#include "ui/toolkit/MacAudioBaseViewController.h"

#include <QLabel>
#include <QPointer>
#include <QTableView>
#include <functional>
#include <memory>

class CVNKVOManager;
class UpNextQueueModel;

// The play queue of the playback controller as a list: the current song selected, a double click or Space on
// another row makes it the current one, Space on the current row toggles play and pause. Shown in the side bar
// (with the queue's playlist name above the list) and in the top toolbar's popover.
class MacUpNextQueueViewController : public MacAudioBaseViewController {
    VELLORA_OBJECT(MacUpNextQueueViewController)
public:
    struct Entry {
        QString title;
        QString artist;
        QString album;
    };

    MacUpNextQueueViewController();
    ~MacUpNextQueueViewController() override;

    QWidget* makeView() override;
    void loadView() override;

    quint64 selectionIndex() const { return m_selectionIndex; }
    void setSelectionIndex(quint64 index);
    bool showPlaylistSummary() const { return m_showPlaylistSummary; }
    void setShowPlaylistSummary(bool show);

    QTableView* tableView() const { return m_tableView; }
    QLabel* playlistNameLabel() const { return m_playlistNameLabel; }
    const QList<Entry>& entries() const { return m_entries; }
    // The selected row of the table, or -1.
    int selectedRow() const;
    void doubleClickedTableView();
    // Space: plays or pauses the current row, else makes the selected row the current one; false (no type-select).
    bool tableViewShouldTypeSelect(const QString& characters);
    void moveUp() { handleKeyboardEquivalentWithArrowKey(Qt::Key_Up); }
    void moveDown() { handleKeyboardEquivalentWithArrowKey(Qt::Key_Down); }
    void handleKeyboardEquivalentWithArrowKey(int key);
    // The arrow commands are taken only while the queue has the keys.
    bool respondsToAction(const QString& action) const override;
    bool queueHasFocus() const;
    // Reads the queue again from the playback controller.
    void reloadQueue();

    // How the current item is changed and play/pause sent (the playback controller's by default; tests catch them).
    std::function<void(qint64)> setCurrentItemIndexHandler;
    std::function<void()> playPauseCommand;

private:
    void observeQueue();

    QPointer<QTableView> m_tableView;
    QPointer<QWidget> m_playlistInfo;
    QPointer<QLabel> m_playlistNameLabel;
    UpNextQueueModel* m_model = nullptr;
    std::shared_ptr<CVNKVOManager> m_kvoManager;
    QList<Entry> m_entries;
    quint64 m_selectionIndex = 0;
    bool m_showPlaylistSummary = false;
};
