#pragma once

#include "ui/toolkit/VelloraKnobSlider.h"

#include <QString>
#include <functional>

class QAction;
class SetGainWindowController;

// The gain knob of the music or the line input: snaps to 0 dB, steps by 1 dB with Alt and the arrow keys, draws
// 0 dB at the same angle whatever its range, and offers preset gains and the gain sheet in its menu.
class GainKnobSlider : public VelloraKnobSlider {
    Q_OBJECT
public:
    static constexpr double kSnapThreshold = 1.5000000001;
    static constexpr int kTickMarks = 21;

    explicit GainKnobSlider(QWidget* parent = nullptr);
    ~GainKnobSlider() override;

    // The key path of the playback controller that the gain sheet edits.
    QString gainKeyPath() const { return m_gainKeyPath; }
    void setGainKeyPath(const QString& keyPath) { m_gainKeyPath = keyPath; }

    // The range setters keep 0 dB at its angle.
    void setMinValue(double value);
    void setMaxValue(double value);
    void setupRotation();
    // What the interface file sets once loaded: the tick marks.
    void awakeFromNib();

    QAction* gainValueMenuItemForValue(double value);
    void gainValueMenuItemSelected(QAction* item);
    void setGainMenuItemSelected();
    // Builds the gain sheet for this knob (tests look at it; the menu item runs it on the main window).
    std::unique_ptr<SetGainWindowController> makeGainSheet() const;

private:
    QString m_gainKeyPath;
};
