#pragma once

#include "ui/marks/CVNMacScrollSliderViewController.h"
#include "ui/marks/GainKnobSlider.h"
#include "ui/marks/PanKnobSlider.h"
#include "ui/toolkit/MacAudioBaseViewController.h"
#include "ui/toolkit/VelloraMacButton.h"

#include <QPointer>
#include <memory>

class AudioPlaybackController;
class CVNPanFormatter;
class EnabledBoolToControlTextColor;

// The strip where the musician changes how the song plays: a wheel each for the tempo change and the pitch change
// (bound to what the player outputs, so Morphcue, the loop trainer and menu commands move them too), their preset
// menus, the music and line-input gain and pan knobs, and the Blendline button for line-input mixing.
class TempoPitchViewController : public MacAudioBaseViewController {
public:
    TempoPitchViewController();
    ~TempoPitchViewController() override;

    CVNMacScrollSliderViewController::Ptr tempoSliderViewController();
    CVNMacScrollSliderViewController::Ptr pitchSliderViewController();
    QMenu* tempoMenu() const { return m_tempoMenu; }
    QMenu* pitchMenu() const { return m_pitchMenu; }
    QWidget* tempoSliderContainerView() const { return m_tempoSliderContainerView; }
    QWidget* pitchSliderContainerView() const { return m_pitchSliderContainerView; }
    VelloraMacButton* blendlineButton() const { return m_blendlineButton; }
    QAbstractButton* showAndHideTunesAreaButton() const;
    GainKnobSlider* musicGainKnobSlider() const { return m_musicGainKnobSlider; }
    GainKnobSlider* inputGainKnobSlider() const { return m_inputGainKnobSlider; }
    PanKnobSlider* musicPanKnobSlider() const { return m_musicPanKnobSlider; }
    PanKnobSlider* inputPanKnobSlider() const { return m_inputPanKnobSlider; }
    std::shared_ptr<EnabledBoolToControlTextColor> morphcueTextColorTransformer() const { return m_textTransformer; }

    // Preset actions: tempo changes in percent, pitch changes in semitones.
    void tempoPresetSelected(float tempoChange);
    void pitchPresetSelected(float semitones);
    void setTempoMenuSelected();
    void setPitchMenuSelected();
    void blendlineButtonPressed();
    // The tempo presets' changes, in menu order (5 % to 250 % speed), and the pitch presets' semitones.
    static const QList<float>& tempoPresets();
    static const QList<float>& pitchPresets();

    QWidget* makeView() override;
    void loadView() override;

private:
    std::shared_ptr<AudioPlaybackController> playback();
    void setupWheel(const CVNMacScrollSliderViewController::Ptr& wheel, QWidget* container, bool tempo);
    void setupKnobs();
    void logShownValue(const QString& name, const QString& text);

    CVNMacScrollSliderViewController::Ptr m_tempoSliderViewController, m_pitchSliderViewController;
    QPointer<QMenu> m_tempoMenu, m_pitchMenu;
    QPointer<QWidget> m_tempoSliderContainerView, m_pitchSliderContainerView;
    QPointer<VelloraMacButton> m_blendlineButton, m_showAndHideTunesAreaButton;
    QPointer<GainKnobSlider> m_musicGainKnobSlider, m_inputGainKnobSlider;
    QPointer<PanKnobSlider> m_musicPanKnobSlider, m_inputPanKnobSlider;
    std::shared_ptr<CVNPanFormatter> m_musicPanFormatter, m_inputPanFormatter;
    std::shared_ptr<EnabledBoolToControlTextColor> m_textTransformer, m_knobHandleTransformer, m_knobBezelTransformer;
    QList<CVNKeyValueObserver::Ptr> m_kvos;
    QHash<QString, QString> m_lastLoggedText;
};
