#pragma once

#include "app/AppWindowControllers.h"
#include "ui/marks/MacMarksTableCellView.h"
#include "ui/toolkit/CVNMacGradientView.h"
#include "ui/toolkit/CVNMacUIView.h"
#include "ui/toolkit/MacAudioBaseViewController.h"

#include <QCheckBox>
#include <QScrollArea>
#include <QToolButton>

#include <QList>
#include <QPointer>
#include <QStringList>
#include <optional>

class AudioPlaybackController;
class CVNAudioMark;
class CVNAudioMarkLabel;
class CVNKVOManager;
class CVNMacToolbarView;
class CVNMacUIView;
class MacMarksEditorWindowController;
class MacMarksSwitcherViewController;
class MacMarksTableView;
class QCheckBox;
class QScrollArea;
class QToolButton;

// The marks list of the side bar: one row per mark of the current song, headed by the Morphcue initial-values row
// while Morphcue is in effect; a bottom bar with the delete button and the mark-selection switches; and, above
// the table, a collapsible Morphcue panel with the mark switcher. The selection follows the mark the playback
// controller reports as selected; a click skips playback to a mark, or during play-next playback queues it.
class MacMarksTableViewController : public MacAudioBaseViewController,
                                    public MacMarksTableViewProtocol,
                                    public MarksTableEditor {
    VELLORA_OBJECT(MacMarksTableViewController)
public:
    using ProxyPtr = std::shared_ptr<CVNAudioMarkProxy>;
    using MarkPtr = std::shared_ptr<CVNAudioMark>;
    static constexpr qsizetype kNotFound = -1;
    static constexpr double kReselectDelay = 0.25;
    static constexpr double kPanelDuration = 0.2;

    MacMarksTableViewController();
    ~MacMarksTableViewController() override;

    // ----- called by other parts
    void showMarksEditorForAudioMark(const MarkPtr& mark) override;
    // The rows follow the song from here on, whether or not the view has been made (loadView calls it too).
    void followTheSongsMarks() override;
    void selectCurrentAudiomarkAndScroll(bool scroll);
    void scrollToAudioMark(const MarkPtr& mark);
    bool showMorphcueEditor() const { return m_showMorphcueEditor; }
    void setShowMorphcueEditor(bool show) { setShowMorphcueEditor(show, true); }
    void setShowMorphcueEditor(bool show, bool animated);
    bool didAutomaticallyShowMorphcueEditor() const { return m_didAutomaticallyShowMorphcueEditor; }
    void doShowMorphcueEditorAnimated(bool animated);
    double morphcueEditorHeight() const { return m_morphcueEditorHeight; }
    bool autoPlayEnabled() const { return m_autoPlayEnabled; }
    void setAutoPlayEnabled(bool on);
    bool playNextEnabled() const { return m_playNextEnabled; }
    void setPlayNextEnabled(bool on);
    void setupMarkSelectionMode();

    // ----- the row views' way back
    ProxyPtr noteEditingMarkProxy() const override { return m_noteEditingMarkProxy.lock(); }
    void setNoteEditingMarkProxy(const ProxyPtr& row) override;
    void tableViewRowHeightChangeForAudioMarkProxy(const ProxyPtr& row) override;
    QStringList presetLabels() const override { return m_presetLabels; }

    // ----- the table
    QList<ProxyPtr> arrangedObjects() const { return m_rows; }
    QList<qsizetype> selectionIndexes() const { return m_selection; }
    void setSelectionIndexes(const QList<qsizetype>& rows);
    qsizetype clickedRow() const { return m_clickedRow; }
    void setClickedRow(qsizetype row) { m_clickedRow = row; }
    qsizetype rowForAudioMarkProxy(const ProxyPtr& row) const;
    double tableViewHeightOfRow(qsizetype row);
    bool tableViewShouldSelectRow(qsizetype row, bool leftMouseDown);
    bool tableViewShouldTypeSelectForEvent(const QString& characters);
    void tableViewAction();
    void handleKeyboardEquivalentWithArrowKey(int key);
    void moveUp() { handleKeyboardEquivalentWithArrowKey(0xF700); }
    void moveDown() { handleKeyboardEquivalentWithArrowKey(0xF701); }
    void deleteMarkButtonPressed(bool fromSender);
    void cvnDeleteSelectionFromTableView() { deleteMarkButtonPressed(false); }
    void editMenuItemSelected();
    bool validateMenuItem() const { return m_clickedRow >= 0; }
    void tableViewNoteHeightOfRowsWithIndexesChangedNotAnimated(const QList<qsizetype>& rows);
    // A click on a row as the table reports it: selection question, selection, action.
    void clickRow(qsizetype row);

    // ----- mark-label presets
    void setupCdKVO();
    void replaceAllAudioMarkLabels();
    void insertAudioMarkLabel(const std::shared_ptr<CVNAudioMarkLabel>& preset, qsizetype index);
    void removeAudioMarkLabel(const std::shared_ptr<CVNAudioMarkLabel>& preset);
    void setupPresetLabels();
    void doSetupPresetLabels();

    std::shared_ptr<MacMarksEditorWindowController> marksEditorWindowController();
    std::shared_ptr<MacMarksSwitcherViewController> morphcueSwitcherViewController();
    MacMarksTableView* marksTableView() const { return m_marksTableView; }
    MacMarksTableCellView* cellViewAtRow(qsizetype row) const;
    QToolButton* deleteMarkButton() const { return m_deleteMarkButton; }
    QCheckBox* autoPlayButton() const { return m_autoPlayButton; }
    QCheckBox* playNextButton() const { return m_playNextButton; }
    QToolButton* morphcueEditorButton() const { return m_morphcueEditorButton; }
    QCheckBox* morphcueSwitch() const { return m_morphcueSwitch; }
    CVNMacUIView* morphcueEditorView() const { return m_morphcueEditorView; }
    QFont miniSystemFont();

    QWidget* makeView() override;
    void loadView() override;

private:
    friend class MacMarksTableView;
    std::shared_ptr<AudioPlaybackController> controller();
    std::shared_ptr<MacMarksTableViewController> me();
    void rowsChanged();
    // Gives each row a row view, once the view exists.
    void showRows();
    void morphcueChanged();
    // The switch follows the song's Morphcue and is off without a song.
    void setupMorphcueSwitch();
    void reselectLater();
    void announce(bool& member, bool value, const QString& key);
    void setModeBit(bool& member, const QString& key, uint64_t bit, bool on);
    void layoutRows();

    bool m_autoPlayEnabled = false, m_playNextEnabled = false;
    bool m_following = false;
    std::shared_ptr<CVNKVOManager> m_kvoManager;
    QList<ProxyPtr> m_rows;
    QList<qsizetype> m_selection;
    qsizetype m_clickedRow = -1;
    bool m_skipNextSelection = false;
    std::shared_ptr<MacMarksEditorWindowController> m_marksEditorWindowController;
    std::shared_ptr<MacMarksSwitcherViewController> m_morphcueSwitcherViewController;
    std::optional<QFont> m_miniSystemFont;
    QList<std::shared_ptr<CVNAudioMarkLabel>> m_audioMarkLabels;
    QStringList m_presetLabels;
    bool m_showMorphcueEditor = false;
    bool m_didAutomaticallyShowMorphcueEditor = false;
    double m_morphcueEditorHeight = -1.0;
    std::weak_ptr<CVNAudioMarkProxy> m_noteEditingMarkProxy;
    QList<QPointer<MacMarksTableCellView>> m_cells;
    QPointer<MacMarksTableView> m_marksTableView;
    QPointer<QScrollArea> m_scrollView;
    QPointer<CVNMacToolbarView> m_bottomMenuView;
    QPointer<QToolButton> m_deleteMarkButton, m_morphcueEditorButton;
    QPointer<QCheckBox> m_autoPlayButton, m_playNextButton, m_morphcueSwitch;
    QPointer<CVNMacUIView> m_morphcueEditorView;
    QPointer<QWidget> m_morphcueContainerView;
};

// The table of the marks list: the row views stacked at the heights the list gives, the selection drawn behind
// them, clicks, the arrow, space and Delete keys, and the row menu.
class MacMarksTableView : public QWidget {
    Q_OBJECT
public:
    explicit MacMarksTableView(MacMarksTableViewController* owner, QWidget* parent = nullptr);
    qsizetype rowAt(int y) const;
    QRect rectOfRow(qsizetype row) const;
    int numberOfRows() const;
    void noteHeightOfRowsWithIndexesChanged(const QList<qsizetype>& rows);
    void reloadHeights();
    void scrollRowToVisibleMiddle(qsizetype row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class MacMarksTableViewController;
    MacMarksTableViewController* m_owner;
    QList<int> m_tops;
    int m_lastWidth = -1;
};
