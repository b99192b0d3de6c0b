#pragma once

#include "ui/marks/CVNFormattedTextField.h"
#include "ui/marks/MacMarksTextControls.h"
#include "ui/toolkit/CVNColoredNSView.h"
#include "ui/toolkit/CVNNSButton.h"

#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>

class AudioPlaybackController;
class CVNAudioMarkProxy;
class CVNColoredNSView;
class CVNFormattedTextField;
class CVNKVOManager;
class CVNNSButton;
class CVNTimeIntervalFormatter;
class MacMarksTableViewProtocol;

// How a row view of the marks list reaches the list: the row whose note is being edited, and a row whose height
// changed.
class MacMarksTableViewProtocol {
public:
    virtual ~MacMarksTableViewProtocol() = default;
    virtual std::shared_ptr<CVNAudioMarkProxy> noteEditingMarkProxy() const = 0;
    virtual void setNoteEditingMarkProxy(const std::shared_ptr<CVNAudioMarkProxy>& row) = 0;
    virtual void tableViewRowHeightChangeForAudioMarkProxy(const std::shared_ptr<CVNAudioMarkProxy>& row) = 0;
    // The preset label texts the label box offers.
    virtual QStringList presetLabels() const = 0;
};

// The view of one row of the marks list: type button, label (edited in a combo box of the preset labels), short
// label, mark and loop times, the note in a field whose height follows its text, and the six Morphcue summary
// cells; tinted while the row holds the secondary (keyboard) selection.
class MacMarksTableCellView : public QWidget, public CVNFirstResponderProtocol {
    Q_OBJECT
public:
    static constexpr double kNoteEditingFieldHeight = 57;
    static constexpr double kEmptyNoteFieldHeight = 12;
    static constexpr double kNoteDelay = 0.1;

    explicit MacMarksTableCellView(QWidget* parent = nullptr);
    // Draws the mark-type images the rows and editors show ("icon_marks_…"); once, with a GUI application.
    static void installMarkTypeIcons();
    ~MacMarksTableCellView() override;

    std::shared_ptr<CVNAudioMarkProxy> objectValue() const { return m_row; }
    void setObjectValue(const std::shared_ptr<CVNAudioMarkProxy>& row);
    MacMarksTableViewProtocol* tableViewDelegate() const { return m_tableViewDelegate; }
    void setTableViewDelegate(MacMarksTableViewProtocol* delegate) { m_tableViewDelegate = delegate; }
    void setAudioPlaybackController(const std::shared_ptr<AudioPlaybackController>& controller);

    void setupVariableConstraintsAnimated(bool animated);
    void setupNotesFieldHeightAnimated(bool animated);
    void setupPlaceholders();
    bool hideLabelComboBox() const { return m_hideLabelComboBox; }
    void setHideLabelComboBox(bool hide);
    double notesFieldHeight() const { return m_notesFieldHeight; }
    double morphcueLeading() const { return m_morphcueLeading; }

    bool respondsToShouldBecomeFirstResponder() const override { return true; }
    bool cvnResponderShouldBecomeFirstResponder(QWidget* responder) override;
    bool respondsToShouldResignFirstResponder() const override { return true; }
    bool cvnResponderShouldResignFirstResponder(QWidget* responder) override;
    void audioMarkTypeButtonPressed();
    void comboBoxSelectionDidChange(const QString& text);

    CVNColoredNSView* contentView() const { return m_contentView; }
    CVNNSButton* markTypeButton() const { return m_markTypeButton; }
    MacMarksTextField* labelTextField() const { return m_labelTextField; }
    MacMarksTextField* shortLabelTextField() const { return m_shortLabelTextField; }
    MacMarksComboBox* labelComboBox() const { return m_labelComboBox; }
    MacMarksTextField* notesTextField() const { return m_notesTextField; }
    CVNFormattedTextField* markTimeTextField() const { return m_markTimeTextField; }
    CVNFormattedTextField* loopTimeTextField() const { return m_loopTimeTextField; }
    CVNTimeIntervalFormatter* markTimeFormatter() const { return m_markTimeFormatter.get(); }
    CVNTimeIntervalFormatter* loopTimeFormatter() const { return m_loopTimeFormatter.get(); }
    QLabel* morphcueCell(int index) const { return m_cells[size_t(index)]; }
    QFont miniSystemFont();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bindRow();
    void layoutContents();
    std::shared_ptr<AudioPlaybackController> controller() const { return m_controller.lock(); }

    std::shared_ptr<CVNKVOManager> m_kvoManager;
    std::shared_ptr<platform::Object> m_observer; // the identity the observations are filed under
    std::shared_ptr<CVNAudioMarkProxy> m_row;
    std::weak_ptr<AudioPlaybackController> m_controller;
    MacMarksTableViewProtocol* m_tableViewDelegate = nullptr;
    std::shared_ptr<CVNTimeIntervalFormatter> m_markTimeFormatter, m_loopTimeFormatter;
    QPointer<QObject> m_rowScope;
    QPointer<CVNColoredNSView> m_contentView;
    QPointer<CVNNSButton> m_markTypeButton;
    QPointer<MacMarksTextField> m_labelTextField, m_shortLabelTextField, m_notesTextField;
    QPointer<MacMarksComboBox> m_labelComboBox;
    QPointer<CVNFormattedTextField> m_markTimeTextField, m_loopTimeTextField;
    QPointer<QLabel> m_upNext;
    std::array<QPointer<QLabel>, 6> m_cells;
    std::optional<QFont> m_miniSystemFont;
    bool m_hideLabelComboBox = true;
    double m_notesFieldHeight = 0;
    double m_morphcueLeading = 3.0;
    bool m_notesFieldBecomingFirstResponder = false;
};
