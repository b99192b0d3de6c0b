#pragma once

#include "platform/appkit/Window.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/marks/GainKnobSlider.h"
#include "ui/marks/PanKnobSlider.h"
#include "ui/toolkit/MacAudioBaseViewController.h"
#include "ui/waveform/MarksEditorWindow.h"

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVariantList>
#include <limits>
#include <memory>

class AudioPlaybackController;
class CVNAudioMarkProxy;
class CVNFormattedTextField;
class CVNKVOManager;
class CVNPanFormatter;
class CVNPitchFormatter;
class CVNTempoFormatter;
class GainKnobSlider;
class MacMarksEditorViewController;
class PanKnobSlider;
class QGroupBox;
class QLabel;
class QPushButton;

// What the switcher asks of its owner: to close (the editor window).
class MacMarksSwitcherProtocol {
public:
    virtual ~MacMarksSwitcherProtocol() = default;
    virtual bool respondsToClose() const { return false; }
    virtual void switcherClose() {}
};

// The page of the song's initial Morphcue values: tempo, pitch, music gain and pan of the song's Morphcue set.
class MacMorphcueEditorViewController : public MacAudioBaseViewController {
public:
    MacMorphcueEditorViewController();
    ~MacMorphcueEditorViewController() override;

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    QString panLabel() const { return m_panLabel; }
    QGroupBox* morphcueBox() const { return m_morphcueBox; }
    CVNFormattedTextField* tempoTextField() const { return m_tempoTextField; }
    CVNFormattedTextField* pitchTextField() const { return m_pitchTextField; }
    GainKnobSlider* musicGainKnobSlider() const { return m_musicGainKnobSlider; }
    PanKnobSlider* musicPanKnobSlider() const { return m_musicPanKnobSlider; }

    QWidget* makeView() override;
    void loadView() override;

private:
    std::shared_ptr<AudioPlaybackController> controller();
    void bindParams(const platform::ObjectPtr& params);

    std::shared_ptr<CVNKVOManager> m_kvoManager;
    bool m_enabled = false;
    QString m_panLabel;
    std::shared_ptr<CVNTempoFormatter> m_tempoFormatter;
    std::shared_ptr<CVNPitchFormatter> m_pitchFormatter;
    QPointer<QGroupBox> m_morphcueBox;
    QPointer<CVNFormattedTextField> m_tempoTextField, m_pitchTextField;
    QPointer<GainKnobSlider> m_musicGainKnobSlider;
    QPointer<PanKnobSlider> m_musicPanKnobSlider;
    QPointer<QLabel> m_panHeading;
};

// Shows one row of the marks list at a time as an editor page and slides between pages: two mark editor pages
// used by turns and the Morphcue initial-values page. Used in the editor window (with buttons, label and note)
// and under the marks list (Morphcue section only); the owner sets the selected row.
class MacMarksSwitcherViewController : public MacAudioBaseViewController {
    VELLORA_OBJECT(MacMarksSwitcherViewController)
public:
    using ProxyPtr = std::shared_ptr<CVNAudioMarkProxy>;
    static constexpr int64_t kNotFound = std::numeric_limits<int64_t>::max();
    static constexpr int64_t kNoPage = -2;
    static constexpr double kSlideDuration = 0.2;
    static constexpr double kFirstResponderDelay = 0.3;

    // One page: its container, where it stands and which change moved it last.
    struct Page {
        QString name;
        QPointer<QWidget> view;
        double leading = 0;         // offset from the area's leading edge; 0 is on screen
        double presented = 0;       // the offset on screen while the leading offset animates
        bool leftInstalled = false; // parked at the right of the area, whatever its width
        std::shared_ptr<MacAudioBaseViewController> editor;
        uint64_t animation = 0;
    };

    MacMarksSwitcherViewController();
    ~MacMarksSwitcherViewController() override;

    ProxyPtr selectedAudioMarkProxy() const { return m_proxy; }
    void setSelectedAudioMarkProxy(const ProxyPtr& proxy) { setSelectedAudioMarkProxy(proxy, false); }
    void setSelectedAudioMarkProxy(const ProxyPtr& proxy, bool animated);

    MacMarksSwitcherProtocol* delegate() const { return m_delegate; }
    void setDelegate(MacMarksSwitcherProtocol* delegate);
    bool showButtons() const { return m_showButtons; }
    void setShowButtons(bool show) { m_showButtons = show; }

    QVariantList sortedAudioMarkProxyArray() const { return m_rows; }
    int64_t selectionIndex() const { return m_selectionIndex; }
    int64_t prevSelectionIndex() const { return m_prevSelectionIndex; }
    int64_t maxSelectionIndex() const { return m_maxSelectionIndex; }
    void setSelectionIndex(int64_t index) { setSelectionIndex(index, true); }
    void setSelectionIndex(int64_t index, bool animated);
    void setMaxSelectionIndex(int64_t index);
    void updateSelectionIndexAnimated(bool animated);
    void resetSelectionIndex();
    void setupForSelectionIndexAnimated(bool animated);

    QString selectedAudioMarkType() const { return m_selectedAudioMarkType; }
    void setSelectedAudioMarkType(const QString& longLabel);
    bool nextButtonEnabled() const { return m_nextButtonEnabled; }
    bool previousButtonEnabled() const { return m_previousButtonEnabled; }
    bool okButtonHidden() const { return m_okButtonHidden; }
    uint64_t evenOddCounter() const { return m_evenOddCounter; }
    uint64_t selectionAnimationIndex() const { return m_selectionAnimationIndex; }

    std::shared_ptr<MacMarksEditorViewController> evenMarksEditor();
    std::shared_ptr<MacMarksEditorViewController> oddMarksEditor();
    std::shared_ptr<MacMorphcueEditorViewController> morphcueEditor();
    Page* evenPage() { return &m_even; }
    Page* oddPage() { return &m_odd; }
    Page* morphcuePage() { return &m_morphcue; }
    Page* onScreenViewWithConstraints() const { return m_onScreen; }
    // Where a page stands now (its left edge in the area).
    double pageOffset(const Page& page) const;

    Page* viewWithConstraintsForSelection();
    void moveViewWithConstraints(Page* page, bool offScreen, bool toFromRight, bool animated);
    void completeMoveViewWithConstraints(Page* page, bool offScreen, bool animated);

    void previousButtonPressed();
    void nextButtonPressed();
    void okButtonPressed();
    QWidget* editorContainerView() const { return m_editorContainerView; }
    QPushButton* previousButton() const { return m_previousButton; }
    QPushButton* nextButton() const { return m_nextButton; }
    QPushButton* okButton() const { return m_okButton; }

    QWidget* makeView() override;
    void loadView() override;

private:
    std::shared_ptr<AudioPlaybackController> controller();
    std::shared_ptr<MacMarksSwitcherViewController> me();
    void setupMacMarksSwitcherViewController();
    void rowsChanged(const QVariantList& rows);
    void setupButtonEnabled();
    void setupTitle();
    void setupShowButtons();
    void placePage(Page& page);
    void placePages();
    void setLeading(Page& page, double value, bool animated);
    void endEditing();

    ProxyPtr m_proxy;
    MacMarksSwitcherProtocol* m_delegate = nullptr;
    bool m_showButtons = false;
    std::shared_ptr<CVNKVOManager> m_kvoManager;
    QVariantList m_rows;
    int64_t m_selectionIndex = kNoPage;
    int64_t m_prevSelectionIndex = kNoPage;
    int64_t m_maxSelectionIndex = -1;
    QString m_selectedAudioMarkType;
    bool m_nextButtonEnabled = false, m_previousButtonEnabled = false, m_okButtonHidden = true;
    std::shared_ptr<MacMarksEditorViewController> m_evenEditor, m_oddEditor;
    std::shared_ptr<MacMorphcueEditorViewController> m_morphcueEditor;
    uint64_t m_evenOddCounter = 0;
    uint64_t m_selectionAnimationIndex = 0;
    Page m_even, m_odd, m_morphcue;
    Page* m_onScreen = nullptr;
    QPointer<QWidget> m_editorContainerView, m_buttonRow;
    QPointer<QLabel> m_titleLabel;
    QPointer<QPushButton> m_previousButton, m_nextButton, m_okButton;
    bool m_pagesBuilt = false;
};

// The marks editor window: a switcher with buttons, label and note.
class MacMarksEditorWindowController : public appkit::WindowController,
                                       public MacMarksSwitcherProtocol,
                                       public MarksEditorWindow {
public:
    MacMarksEditorWindowController();
    ~MacMarksEditorWindowController() override;

    std::shared_ptr<CVNAudioMarkProxy> selectedAudioMarkProxy();
    void setSelectedAudioMarkProxy(const std::shared_ptr<CVNAudioMarkProxy>& proxy);
    // Shows the window on the row (a row of another kind, or none, opens it on no row).
    void editAudioMarkProxy(const platform::ObjectPtr& proxy) override;
    std::shared_ptr<MacMarksSwitcherViewController> marksSwitcherViewController() const { return m_switcher; }

    bool respondsToClose() const override { return true; }
    void switcherClose() override { close(); }

protected:
    appkit::Window* loadWindow() override;
    void windowDidLoad() override;

private:
    std::weak_ptr<CVNAudioMarkProxy> m_proxy;
    std::shared_ptr<MacMarksSwitcherViewController> m_switcher;
    QPointer<QWidget> m_editorContainerView;
};
