#pragma once

#include "model/CVNRange.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/marks/MacAudioBaseWindowController.h"

#include <QLabel>
#include <QPointer>
#include <memory>

class CVNTimeIntervalFormatter;

// The sheet in which the user types one time: to jump to (type 0), to set loop point A (1) or B (2), to set the
// loop's length (3) or to move the whole loop (4). The entry is clamped into the job's range, never refused for
// being out of it; an entry that cannot be read as a time asks the user to correct or discard it.
class JumpToPositionWindowController : public MacAudioBaseWindowController {
public:
    enum Type : int32_t { JumpToTime = 0, SetAPosition = 1, SetBPosition = 2, SetLoopLength = 3, MoveLoop = 4 };

    JumpToPositionWindowController();
    ~JumpToPositionWindowController() override;

    int32_t windowControllerType() const { return m_windowControllerType; }
    void setWindowControllerType(int32_t type) { m_windowControllerType = type; }
    CVNFormattedTextField* timeEntryTextField() const { return m_timeEntryTextField; }
    CVNTimeIntervalFormatter* timeFormatter() const { return m_timeFormatter.get(); }
    QLabel* timeDescriptionLabel() const { return m_timeDescriptionLabel; }

    void doneButtonPressed() override;
    // The formatter refused the entry: the alert on this sheet. Answers false (the entry is refused).
    bool controlDidFailToFormatString(const QString& text, const QString& errorDescription);
    bool isShowingInvalidTimeAlert() const { return m_showingAlert; }

    // The label of a job, and its starting value and range from the playback controller's values.
    struct Job {
        QString label;
        double start = 0;
        CVNRange range;
    };
    Job jobForType(int32_t type);

protected:
    void buildContent(QBoxLayout* layout) override;
    QString title() const override;
    void windowDidLoad() override;

private:
    int32_t m_windowControllerType = JumpToTime;
    QPointer<CVNFormattedTextField> m_timeEntryTextField;
    std::shared_ptr<CVNTimeIntervalFormatter> m_timeFormatter;
    QPointer<QLabel> m_timeDescriptionLabel;
    bool m_showingAlert = false;
};
