#pragma once

#include "ui/toolkit/MacPreferencesBaseViewController.h"
#include "utilities/CVNKVOManager.h"

#include <QPointer>

#include <QCheckBox>
#include <QRadioButton>

// The Playback tab: what happens at the end of a track (regular, playlist repeat, stop, and after a stop whether the
// next track is made ready), and whether the last played position is saved. The gap below the choices opens with
// the stop-at-end choice and holds its next-track option. Main thread.
class MacPlaybackSettingsViewController : public MacPreferencesBaseViewController {
public:
    static constexpr double kStopAtEndSpacing = 28, kRegularSpacing = 8;

    MacPlaybackSettingsViewController();
    ~MacPlaybackSettingsViewController() override;

    QRadioButton* regularPlaybackCell() const { return m_regularPlaybackCell; }
    QRadioButton* playlistRepeatCell() const { return m_playlistRepeatCell; }
    QRadioButton* stopAtEndOfTrackCell() const { return m_stopAtEndOfTrackCell; }
    QCheckBox* saveLastPlayedPositionButton() const { return m_saveLastPlayedPositionButton; }
    QCheckBox* moveToTheNextTrackButton() const { return m_moveToTheNextTrackButton; }
    // The constant of the spacing above the dependent option.
    double moveToTheNextTrackSpacing() const { return m_spacing; }

    QWidget* makeView() override;
    void viewDidLoad() override;

private:
    void readConfig();
    void writeChoice(int choice);
    void setSpacing(double value);

    QPointer<QRadioButton> m_regularPlaybackCell, m_playlistRepeatCell, m_stopAtEndOfTrackCell;
    QPointer<QCheckBox> m_saveLastPlayedPositionButton, m_moveToTheNextTrackButton;
    QPointer<QWidget> m_spacer;
    double m_spacing = kRegularSpacing;
    std::shared_ptr<CVNKVOManager> m_pbsKvoManager = std::make_shared<CVNKVOManager>();
};
