#pragma once

#include <QPushButton>

#include "platform/appkit/RestorationState.h"
#include "ui/toolkit/MacAudioBaseViewController.h"

#include <QPointer>
#include <memory>

class MacEqualizerViewController;

// The equalizer mode's pane: the music and the input equalizer, one shown at a time, with a button for each; the
// choice slides from the right and survives a restart ("showMusicEQ").
class MacEqualizerChoiceViewController : public MacAudioBaseViewController, public appkit::RestorableState {
public:
    static inline const QString kShowMusicEQKey = QStringLiteral("showMusicEQ");

    MacEqualizerChoiceViewController();
    ~MacEqualizerChoiceViewController() override;

    bool showMusicEQ() const { return m_showMusicEQ; }
    void setShowMusicEQ(bool show) { setShowMusicEQ(show, true); }
    void setShowMusicEQ(bool show, bool animated);
    const std::shared_ptr<MacEqualizerViewController>& mediaEqVC();
    const std::shared_ptr<MacEqualizerViewController>& inputEqVC();
    MacEqualizerViewController* currentEqVC() const { return m_currentEqVC; }
    void setCurrentEqVC(MacEqualizerViewController* pane, bool animated);
    void setupButtons();
    void musicButtonPressed() { setShowMusicEQ(true); }
    void inputButtonPressed() { setShowMusicEQ(false); }
    bool didRestoreStateFromCoder() const { return m_didRestoreStateFromCoder; }
    // How many slides have started (a restored choice is put in place without one).
    int slidesStarted() const { return m_slidesStarted; }

    QPushButton* musicButton() const { return m_musicButton; }
    QPushButton* inputButton() const { return m_inputButton; }
    QWidget* containerView() const { return m_containerView; }

    QWidget* makeView() override;
    void loadView() override;

    // Restoration through the mode container's coder.
    QStringList restorableStateKeyPaths() const override { return {}; }
    QVariant restorableValue(const QString&) const override { return {}; }
    void restoreValue(const QString&, const QVariant&) override {}
    void encodeRestorableState(QVariantMap& coder) const override { encodeRestorableStateWithCoder(coder); }
    void restoreState(const QVariantMap& coder) override { restoreStateWithCoder(coder); }
    void encodeRestorableStateWithCoder(QVariantMap& coder) const;
    void restoreStateWithCoder(const QVariantMap& coder);

private:
    std::shared_ptr<MacEqualizerViewController> makePane(bool music);

    bool m_showMusicEQ = true;
    std::shared_ptr<MacEqualizerViewController> m_mediaEqVC, m_inputEqVC;
    MacEqualizerViewController* m_currentEqVC = nullptr;
    QPointer<QWidget> m_containerView;
    QPointer<QPushButton> m_musicButton, m_inputButton;
    bool m_didRestoreStateFromCoder = false;
    bool m_didSetShowMusicEQ = false;
    int m_slidesStarted = 0;
};
