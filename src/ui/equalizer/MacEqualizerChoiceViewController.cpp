/*
 * Puts one of two equalizer panes into a container view and keeps two buttons, the shared presets
 * window and the saved state in step with it. A button click, a restore and the loading of the
 * view all go through setShowMusicEQ(), which records the choice and, once the container exists,
 * has setCurrentEqVC() swap the views. A pane is made when it is first asked for and then kept. A
 * choice restored before the view exists is just stored, and loadView() puts it in place.
 */
#include "ui/equalizer/MacEqualizerChoiceViewController.h"

#include "app/AppShellPanes.h"

#include "equalizer/EqualizerController.h"
#include "platform/appkit/Animation.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "ui/equalizer/EqualizerViewSupport.h"
#include "ui/equalizer/MacEqualizerPresets.h"
#include "ui/equalizer/MacEqualizerViewController.h"
#include "ui/toolkit/CVNViewEnhancements.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
using equalizerviews::loc;
} // namespace

MacEqualizerChoiceViewController::MacEqualizerChoiceViewController() = default;
MacEqualizerChoiceViewController::~MacEqualizerChoiceViewController() = default;

std::shared_ptr<MacEqualizerViewController> MacEqualizerChoiceViewController::makePane(bool music) {
    auto pane = MacAudioBaseViewController::make<MacEqualizerViewController>();
    pane->setTitle(music ? loc("Music") : loc("Input"));
    const auto playback = std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
    // The cast gives null when there is no playback controller or it is of another class; the pane
    // is then returned with no equalizer controller set here.
    if (playback)
        pane->setEqualizerController(music ? playback->mediaEqController() : playback->inputEqController());
    return pane;
}

const std::shared_ptr<MacEqualizerViewController>& MacEqualizerChoiceViewController::mediaEqVC() {
    if (!m_mediaEqVC)
        m_mediaEqVC = makePane(true);
    return m_mediaEqVC;
}

const std::shared_ptr<MacEqualizerViewController>& MacEqualizerChoiceViewController::inputEqVC() {
    if (!m_inputEqVC)
        m_inputEqVC = makePane(false);
    return m_inputEqVC;
}

QWidget* MacEqualizerChoiceViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("MacEqualizerChoiceViewController"));
    view->setAccessibleName(loc("Equalizer"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(10, 4, 10, 0);
    buttons->addStretch(1);
    m_musicButton = new QPushButton(loc("Music"), view);
    m_inputButton = new QPushButton(loc("Input"), view);
    const struct {
        QPushButton* button;
        const char* name;
        const char* tip;
    } entries[] = {{m_musicButton, "musicButton", "Edit the equalizer of the music."},
                   {m_inputButton, "inputButton", "Edit the equalizer of the line input."}};
    for (const auto& e : entries) {
        e.button->setObjectName(QString::fromLatin1(e.name));
        e.button->setAccessibleName(e.button->text());
        e.button->setToolTip(loc(e.tip));
        e.button->setCheckable(true);
        // A click toggles just the clicked button, and setupButtons() then sets both from
        // m_showMusicEQ. Clicking Music while music shows unchecks it at first; setCurrentEqVC()
        // returns early for the same pane, and setupButtons() checks the button again.
        e.button->setAutoExclusive(false);
        e.button->setMinimumWidth(72);
        logPositionWhenShown(e.button);
        buttons->addWidget(e.button);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    m_containerView = new QWidget(view);
    m_containerView->setObjectName(QStringLiteral("containerView"));
    m_containerView->setAccessibleName(loc("Equalizer"));
    m_containerView->setProperty("wantsLayer", true);
    column->addWidget(m_containerView, 1);
    QObject::connect(m_musicButton, &QPushButton::clicked, view, [this] { musicButtonPressed(); });
    QObject::connect(m_inputButton, &QPushButton::clicked, view, [this] { inputButtonPressed(); });
    return view;
}

void MacEqualizerChoiceViewController::loadView() {
    MacAudioBaseViewController::loadView();
    // Children are clipped to the container, which is what a masking, opaque layer does.
    m_containerView->setAttribute(Qt::WA_OpaquePaintEvent, false);
    // A restored choice wins; without one the music pane is shown. There is no animation, as the
    // view is only now being built.
    setShowMusicEQ(m_didRestoreStateFromCoder ? m_showMusicEQ : true, false);
    m_didSetShowMusicEQ = true;
}

void MacEqualizerChoiceViewController::setShowMusicEQ(bool show, bool animated) {
    // Stored before the container is tested, so that a choice restored early is still there when
    // loadView() reads it.
    m_showMusicEQ = show;
    if (!m_containerView) {
        // The view comes later and puts the choice in place then.
        return;
    }
    setCurrentEqVC(show ? mediaEqVC().get() : inputEqVC().get(), animated);
    setupButtons();
    CVNTrace(QStringLiteral("The equalizer mode shows the %1 equalizer")
               .arg(show ? QStringLiteral("music") : QStringLiteral("input")));
}

void MacEqualizerChoiceViewController::setupButtons() {
    if (!m_musicButton)
        return;
    m_musicButton->setChecked(m_showMusicEQ);
    m_inputButton->setChecked(!m_showMusicEQ);
}

void MacEqualizerChoiceViewController::setCurrentEqVC(MacEqualizerViewController* pane, bool animated) {
    // An animated call for the pane already shown has nothing to slide. An unanimated one goes on,
    // puts the view in the container again and refreshes the presets chooser.
    if (!pane || (animated && pane == m_currentEqVC))
        return;
    QWidget* from = m_currentEqVC ? m_currentEqVC->view() : nullptr;
    QWidget* to = pane->view();
    // The first pane has no predecessor to slide over, so it is put in place directly even when
    // animation is asked for.
    if (animated && from && from != to) {
        CVNViewEnhancements::addAutoLayoutSubview(m_containerView, to);
        ++m_slidesStarted;
        QPointer<QWidget> old = from;
        QPointer<QWidget> container = m_containerView;
        // The old view stays in the container under the incoming one until the 0.2 second slide
        // ends. By then either widget may be gone or the old view may have another parent, hence
        // the guarded pointers and the parent test.
        CVNViewEnhancements::transitionWithType(appkit::TransitionType::MoveIn, from, to,
                                                appkit::TransitionSubtype::FromRight, 0.2, [old, container] {
                                                    if (old && container && old->parentWidget() == container) {
                                                        old->hide();
                                                        old->setParent(nullptr);
                                                    }
                                                });
    } else {
        if (from && from != to) {
            from->hide();
            // Taken out of the container but not deleted, since its pane is kept and its view is
            // used again at the next switch.
            from->setParent(nullptr);
        }
        CVNViewEnhancements::addAutoLayoutSubview(m_containerView, to);
        to->show();
    }
    m_currentEqVC = pane;
    // The presets chooser is one shared object, so it has to be pointed at the equalizer of the
    // pane now shown, or it would go on working with the previous one.
    auto& presets = MacEqualizerPresetsWindowController::sharedEqPresetsWindowController();
    presets.presetsChooserVC()->setEqualizerController(pane->equalizerController());
    presets.presetsChooserVC()->switchToListForPresetsBasis();
}

void MacEqualizerChoiceViewController::encodeRestorableStateWithCoder(QVariantMap& coder) const {
    // Nothing is written until a choice has been put in place by loadView() or read from a coder,
    // so a mere default is not saved as a choice.
    if (m_didSetShowMusicEQ)
        coder.insert(kShowMusicEQKey, m_showMusicEQ);
}

void MacEqualizerChoiceViewController::restoreStateWithCoder(const QVariantMap& coder) {
    bool show = true;
    // A coder without the key selects music but leaves m_didSetShowMusicEQ as it was.
    if (coder.contains(kShowMusicEQKey)) {
        show = coder.value(kShowMusicEQKey).toBool();
        m_didSetShowMusicEQ = true;
    }
    setShowMusicEQ(show, false);
    m_didRestoreStateFromCoder = true;
}
