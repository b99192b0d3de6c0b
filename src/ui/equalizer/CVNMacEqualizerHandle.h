#pragma once

#include "ui/toolkit/CVNMacUIImageView.h"

#include <memory>

class CVNEqualizerControlHelper;

// The centre handle of an on-graph filter control and the control's keyboard focus: the standard movement
// actions step the filter's frequency, bandwidth, gain and resonance; Delete removes the filter, Return and
// space select the control, Tab and Shift-Tab move the focus on.
class CVNMacEqualizerHandle : public CVNMacUIImageView {
    Q_OBJECT
public:
    explicit CVNMacEqualizerHandle(QWidget* parent = nullptr);

    std::shared_ptr<CVNEqualizerControlHelper> helper() const { return m_helper.lock(); }
    void setHelper(const std::shared_ptr<CVNEqualizerControlHelper>& helper) { m_helper = helper; }

    void stepParameter(int kind, bool up);
    void insertTab(bool backward);
    void deleteBackward();
    void insertNewline();
    // True when the text was used (exactly one space).
    bool insertText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }

private:
    void selectControl();
    std::weak_ptr<CVNEqualizerControlHelper> m_helper;
};
