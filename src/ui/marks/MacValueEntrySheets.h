#pragma once

#include "ui/marks/CVNBoundSlider.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/marks/MacAudioBaseWindowController.h"

#include <QPointer>

class CVNPlaybackParamNumberFormatter;

// The sheets in which the musician types an exact gain, pan, tempo or pitch. Their fields edit the playback
// controller's values live through bindings, so Done only has to commit the field being edited.
//
// Menu commands and controls open them with `runModalSheet`, which builds the sheet, runs it as a modal sheet on
// the window (none: the main window) and returns the loop's response when it ends.

class SetGainWindowController : public MacAudioBaseWindowController {
public:
    SetGainWindowController();
    ~SetGainWindowController() override;
    // "mediaGainPlaybackParams.fileGainDb" (music) or "inputGainPlaybackParams.lineGainDb" (line input).
    QString gainKeyPath() const { return m_gainKeyPath; }
    void setGainKeyPath(const QString& keyPath) { m_gainKeyPath = keyPath; }
    CVNFormattedTextField* textField() const { return m_textField.data(); }
    void setupBindings(bool bind);
    bool isBound() const { return m_bound; }

    static int runModalSheet(QWidget* window, const std::shared_ptr<AudioPlaybackController>& controller,
                             const QString& gainKeyPath);

protected:
    void buildContent(QBoxLayout* layout) override;
    QString title() const override;
    void windowDidLoad() override;

private:
    QString m_gainKeyPath;
    QPointer<CVNFormattedTextField> m_textField;
    std::shared_ptr<CVNPlaybackParamNumberFormatter> m_formatter;
    bool m_bound = false;
};

class SetPanWindowController : public MacAudioBaseWindowController {
public:
    SetPanWindowController();
    ~SetPanWindowController() override;
    // "mediaPanPlaybackParams.filePan" (music) or "inputPanPlaybackParams.linePan" (line input).
    QString panKeyPath() const { return m_panKeyPath; }
    void setPanKeyPath(const QString& keyPath) { m_panKeyPath = keyPath; }
    CVNFormattedTextField* textField() const { return m_textField.data(); }
    CVNBoundSlider* panSlider() const { return m_panSlider.data(); }
    void setupBindings(bool bind);
    bool isBound() const { return m_bound; }

    static int runModalSheet(QWidget* window, const std::shared_ptr<AudioPlaybackController>& controller,
                             const QString& panKeyPath);

protected:
    void buildContent(QBoxLayout* layout) override;
    QString title() const override;
    void windowDidLoad() override;

private:
    QString m_panKeyPath;
    QPointer<CVNFormattedTextField> m_textField;
    QPointer<CVNBoundSlider> m_panSlider;
    std::shared_ptr<CVNPlaybackParamNumberFormatter> m_formatter;
    bool m_bound = false;
};

// Tempo as a speed factor (1.00 is the song's own speed); the empty field shows the default tempo.
class SetTempoWindowController : public MacAudioBaseWindowController {
public:
    SetTempoWindowController();
    ~SetTempoWindowController() override;
    CVNFormattedTextField* tempoTextField() const { return m_textField.data(); }

    static int runModalSheet(QWidget* window, const std::shared_ptr<AudioPlaybackController>& controller);

protected:
    void buildContent(QBoxLayout* layout) override;
    QString title() const override;
    void windowDidLoad() override;

private:
    QPointer<CVNFormattedTextField> m_textField;
    std::shared_ptr<CVNPlaybackParamNumberFormatter> m_formatter;
};

// Pitch in semitones; the empty field shows the default pitch.
class SetPitchWindowController : public MacAudioBaseWindowController {
public:
    SetPitchWindowController();
    ~SetPitchWindowController() override;
    CVNFormattedTextField* pitchTextField() const { return m_textField.data(); }

    static int runModalSheet(QWidget* window, const std::shared_ptr<AudioPlaybackController>& controller);

protected:
    void buildContent(QBoxLayout* layout) override;
    QString title() const override;
    void windowDidLoad() override;

private:
    QPointer<CVNFormattedTextField> m_textField;
    std::shared_ptr<CVNPlaybackParamNumberFormatter> m_formatter;
};
