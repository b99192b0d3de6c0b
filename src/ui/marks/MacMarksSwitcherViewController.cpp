/*
 * Shows one audio mark at a time on sliding pages, or the song's initial Morphcue values when the
 * selection has no mark, and hosts these pages in an editor window. The switcher keeps the
 * selected row; a new row or row list is turned into an index, and a changed index brings the next
 * page on screen. Two like editor pages take turns, so the old and the new mark can slide past
 * each other. Key-value observers deliver rows, pan mode and Morphcue set from the playback
 * controller. The button layout must be chosen before the switcher's view loads.
 */
#include "ui/marks/MacMarksSwitcherViewController.h"

#include "app/AppShellPanes.h"
#include "model/CVNPlaybackParams.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "playback/AudioPlaybackController.h"
#include "ui/marks/CVNAudioMarkProxy.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/marks/CVNPlaybackParamNumberFormatter.h"
#include "ui/marks/GainKnobSlider.h"
#include "ui/marks/MacMarksEditorViewController.h"
#include "ui/marks/PanKnobSlider.h"
#include "ui/toolkit/CVNMacUIView.h"
#include "ui/toolkit/CVNViewEnhancements.h"
#include "utilities/CVNKVOManager.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

using platform::ObjectPtr;

namespace {

// Observers registered with these options get the present value once at registration and then the
// new value at every change, so no separate first fill of the controls is needed.
constexpr uint64_t kInitialAndNew = platform::KeyValueObservingOptionInitial | platform::KeyValueObservingOptionNew;

QString loc(const char* key) {
    return platform::localizedString(QString::fromLatin1(key));
}

// The clipping area in which pages slide; it places them again when its width changes.
class PageArea : public QWidget {
public:
    explicit PageArea(std::function<void()> relayout) : m_relayout(std::move(relayout)) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (m_relayout)
            m_relayout();
    }

private:
    std::function<void()> m_relayout;
};

} // namespace

// ----- the Morphcue initial-values page

MacMorphcueEditorViewController::MacMorphcueEditorViewController() : m_kvoManager(CVNKVOManager::kvoManager()) {}

// The observers belong to the page's life: they are removed here so that the playback controller
// no longer reports to a page being destroyed.
MacMorphcueEditorViewController::~MacMorphcueEditorViewController() {
    m_kvoManager->removeAllKvos();
}

// Null when the base class holds no controller or one of another type; loadView tests for that
// before it observes anything.
std::shared_ptr<AudioPlaybackController> MacMorphcueEditorViewController::controller() {
    return std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
}

QWidget* MacMorphcueEditorViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("MacMorphcueEditorViewController"));
    view->setAccessibleName(loc("Morphcue Initial Values"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(8, 8, 8, 8);
    m_morphcueBox = new QGroupBox(view);
    m_morphcueBox->setObjectName(QStringLiteral("morphcueBox"));
    m_morphcueBox->setAccessibleName(loc("Morphcue Initial Values"));
    auto* grid = new QGridLayout(m_morphcueBox);
    // The controller may be null here. The formatters and the pan knob receive it as it is, and
    // the fields get their values later, through the bindings made in bindParams.
    const auto apc = controller();
    m_tempoFormatter = std::make_shared<CVNTempoFormatter>(apc);
    m_pitchFormatter = std::make_shared<CVNPitchFormatter>(apc);
    m_tempoFormatter->setControlNameStyle(0);
    m_pitchFormatter->setControlNameStyle(0);
    m_tempoTextField = new CVNFormattedTextField(m_morphcueBox);
    m_tempoTextField->setObjectName(QStringLiteral("tempoTextField"));
    m_tempoTextField->setAccessibleName(loc("Tempo"));
    m_tempoTextField->setFormatter(m_tempoFormatter);
    m_pitchTextField = new CVNFormattedTextField(m_morphcueBox);
    m_pitchTextField->setObjectName(QStringLiteral("pitchTextField"));
    m_pitchTextField->setAccessibleName(loc("Pitch"));
    m_pitchTextField->setFormatter(m_pitchFormatter);
    m_musicGainKnobSlider = new GainKnobSlider(m_morphcueBox);
    m_musicGainKnobSlider->setObjectName(QStringLiteral("musicGainKnobSlider"));
    m_musicGainKnobSlider->setAccessibleName(loc("Music Gain"));
    m_musicPanKnobSlider = new PanKnobSlider(m_morphcueBox, apc);
    m_musicPanKnobSlider->setObjectName(QStringLiteral("musicPanKnobSlider"));
    m_musicPanKnobSlider->setAccessibleName(loc("Music Pan"));
    // Created without text: the heading depends on the pan mode and is filled by the first
    // delivery of mediaPanMode in loadView.
    m_panHeading = new QLabel(m_morphcueBox);
    m_panHeading->setObjectName(QStringLiteral("panLabel"));
    grid->addWidget(new QLabel(loc("Tempo"), m_morphcueBox), 0, 0);
    grid->addWidget(m_tempoTextField, 0, 1);
    grid->addWidget(new QLabel(loc("Pitch"), m_morphcueBox), 1, 0);
    grid->addWidget(m_pitchTextField, 1, 1);
    grid->addWidget(new QLabel(loc("Music Gain"), m_morphcueBox), 0, 2);
    grid->addWidget(m_musicGainKnobSlider, 0, 3);
    grid->addWidget(m_panHeading, 1, 2);
    grid->addWidget(m_musicPanKnobSlider, 1, 3);
    column->addWidget(m_morphcueBox);
    column->addStretch(1);
    return view;
}

void MacMorphcueEditorViewController::loadView() {
    // Has to come first, because the lines below use the widgets that makeView creates.
    MacAudioBaseViewController::loadView();
    m_morphcueBox->setTitle(loc("Morphcue Initial Values"));
    const auto apc = controller();
    if (!apc)
        return;
    // The knobs carry two bindings to the same key: "valueDefault" to the default set, made once
    // here, and "value" to the song's own set, which bindParams replaces from song to song.
    if (const auto defaults = apc->defaultPlaybackParams()) {
        m_musicGainKnobSlider->bind(QStringLiteral("valueDefault"), defaults, QStringLiteral("fileGainDb"));
        m_musicPanKnobSlider->bind(QStringLiteral("valueDefault"), defaults, QStringLiteral("filePan"));
    }
    const ObjectPtr self = shared_from_this();
    // The handlers hold the page weakly. They are kept by the page's own observer manager, so a
    // strong pointer would make the page keep itself alive; and a delivery still queued when the
    // page goes finds nothing and returns.
    const std::weak_ptr<MacMorphcueEditorViewController> weak =
        std::static_pointer_cast<MacMorphcueEditorViewController>(self);
    m_kvoManager->addKvoWithObject(
        apc, self, QStringLiteral("mediaPanMode"), kInitialAndNew, CVNKeyValueObserverBlockMethodMainAsync, nullptr,
        [weak](const ObjectPtr&, const QString&, const ObjectPtr&, const platform::KeyValueChange& change) {
            const auto page = weak.lock();
            if (!page)
                return;
            // A missing mode counts as 0. The heading and the knob take the same number, so the
            // text and the knob's behaviour can't disagree.
            const int mode = platform::isNilOrNull(change.newValue) ? 0 : change.newValue.toInt();
            page->m_panLabel = CVNPlaybackParams::stringForPanMode(mode);
            if (page->m_panHeading)
                page->m_panHeading->setText(page->m_panLabel);
            if (page->m_musicPanKnobSlider)
                page->m_musicPanKnobSlider->setPanMode(mode);
        });
    // The controls show the song's initial Morphcue set, whichever song is current.
    m_kvoManager->addKvoWithObject(
        apc, self, QStringLiteral("morphcuePlaybackParams"), kInitialAndNew, CVNKeyValueObserverBlockMethodMainAsync,
        nullptr, [weak](const ObjectPtr&, const QString&, const ObjectPtr&, const platform::KeyValueChange& change) {
            // The new value may be a null set, which bindParams treats as "nothing to show".
            if (const auto page = weak.lock())
                page->bindParams(change.newValue.value<ObjectPtr>());
        });
    // Applies a state that was set before the box existed, when setEnabled could do no more than
    // store the flag.
    setEnabled(m_enabled);
}

// The old bindings go first, so that no control stays tied to the previous song's set. With a null
// set the method stops there and leaves the four controls unbound; the "valueDefault" bindings are
// not touched.
void MacMorphcueEditorViewController::bindParams(const ObjectPtr& params) {
    for (auto* field : {m_tempoTextField.data(), m_pitchTextField.data()})
        field->unbind(QStringLiteral("value"));
    m_musicGainKnobSlider->unbind(QStringLiteral("value"));
    m_musicPanKnobSlider->unbind(QStringLiteral("value"));
    if (!params)
        return;
    m_tempoTextField->bind(QStringLiteral("value"), params, QStringLiteral("tempo"));
    m_pitchTextField->bind(QStringLiteral("value"), params, QStringLiteral("pitch"));
    m_musicGainKnobSlider->bind(QStringLiteral("value"), params, QStringLiteral("fileGainDb"));
    m_musicPanKnobSlider->bind(QStringLiteral("value"), params, QStringLiteral("filePan"));
}

// May be called before the view loads: the flag is stored in either case, and loadView passes it
// on to the box.
void MacMorphcueEditorViewController::setEnabled(bool enabled) {
    m_enabled = enabled;
    if (m_morphcueBox)
        m_morphcueBox->setEnabled(enabled);
}

// ----- the switcher

const platform::ClassInfo& MacMarksSwitcherViewController::staticClassInfo() {
    using C = MacMarksSwitcherViewController;
    // Built once, on the first call. Both keys are marked manual, so observers hear of a change
    // through the willChange and didChange calls in the setters; a new place that writes these
    // values must make the same pair of calls.
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<C>(QStringLiteral("MacMarksSwitcherViewController"),
                                      MacAudioBaseViewController::staticClassInfo())
            .readonly(QStringLiteral("selectionIndex"), &C::selectionIndex)
            .computed(QStringLiteral("selectedAudioMarkProxy"),
                      [](const C& c) { return QVariant::fromValue(ObjectPtr(c.m_proxy)); })
            .manual(QStringLiteral("selectionIndex"))
            .manual(QStringLiteral("selectedAudioMarkProxy"))
            .build();
    return info;
}

MacMarksSwitcherViewController::MacMarksSwitcherViewController() {
    setupMacMarksSwitcherViewController();
}

MacMarksSwitcherViewController::~MacMarksSwitcherViewController() {
    m_kvoManager->removeAllKvos();
}

std::shared_ptr<AudioPlaybackController> MacMarksSwitcherViewController::controller() {
    return std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
}

std::shared_ptr<MacMarksSwitcherViewController> MacMarksSwitcherViewController::me() {
    return std::static_pointer_cast<MacMarksSwitcherViewController>(shared_from_this());
}

// Runs from the constructor, where no shared pointer to the object exists yet. Observing the rows
// needs one and therefore waits for loadView.
void MacMarksSwitcherViewController::setupMacMarksSwitcherViewController() {
    m_kvoManager = CVNKVOManager::kvoManager();
    setTitle(loc("Audio Mark Editor"));
    m_selectionIndex = kNoPage;
    m_even.name = QStringLiteral("even");
    m_odd.name = QStringLiteral("odd");
    m_morphcue.name = QStringLiteral("morphcue");
}

// Takes a new row list. The highest index is the size less one: 5 rows give 4, an empty list gives
// -1. An empty list closes the switcher if the delegate can close it; without such a delegate the
// switcher stays and the page is chosen anew.
void MacMarksSwitcherViewController::rowsChanged(const QVariantList& rows) {
    m_rows = rows;
    setMaxSelectionIndex(int64_t(rows.size()) - 1);
    if (rows.isEmpty() && m_delegate && m_delegate->respondsToClose()) {
        m_delegate->switcherClose();
        return;
    }
    // A plain update would stop at an unchanged index. The reset forces the page to be set up
    // again, even when the selected row kept its place in the new list.
    resetSelectionIndex();
}

// The delegate is a plain pointer that the switcher doesn't own, so its owner must clear it before
// it goes away. The OK button is shown just when there is a delegate that can close; loadView
// calls this again because the button may not have existed the first time.
void MacMarksSwitcherViewController::setDelegate(MacMarksSwitcherProtocol* delegate) {
    m_delegate = delegate;
    m_okButtonHidden = !(delegate && delegate->respondsToClose());
    if (m_okButton)
        m_okButton->setVisible(!m_okButtonHidden);
}

// Created on first use and then kept, so loadView can set the layout flag on the same object whose
// view it loads afterwards.
std::shared_ptr<MacMarksEditorViewController> MacMarksSwitcherViewController::evenMarksEditor() {
    if (!m_evenEditor)
        m_evenEditor = MacAudioBaseViewController::make<MacMarksEditorViewController>();
    return m_evenEditor;
}

std::shared_ptr<MacMarksEditorViewController> MacMarksSwitcherViewController::oddMarksEditor() {
    if (!m_oddEditor)
        m_oddEditor = MacAudioBaseViewController::make<MacMarksEditorViewController>();
    return m_oddEditor;
}

std::shared_ptr<MacMorphcueEditorViewController> MacMarksSwitcherViewController::morphcueEditor() {
    if (!m_morphcueEditor)
        m_morphcueEditor = MacAudioBaseViewController::make<MacMorphcueEditorViewController>();
    return m_morphcueEditor;
}

QWidget* MacMarksSwitcherViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("MacMarksSwitcherViewController"));
    view->setAccessibleName(loc("Audio Mark Editor"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_titleLabel = new QLabel(view);
    m_titleLabel->setObjectName(QStringLiteral("switcherTitle"));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(m_titleLabel);
    // The pages are not in a Qt layout, as their horizontal position is animated. The area calls
    // placePages on a resize to give them their new size and offset.
    auto* area = new PageArea([this] { placePages(); });
    area->setParent(view);
    m_editorContainerView = area;
    area->setObjectName(QStringLiteral("editorContainerView"));
    area->setAccessibleName(loc("Mark Pages"));
    column->addWidget(area, 1);
    m_buttonRow = new QWidget(view);
    m_buttonRow->setObjectName(QStringLiteral("switcherButtons"));
    auto* buttons = new QHBoxLayout(m_buttonRow);
    buttons->setContentsMargins(8, 4, 8, 6);
    auto button = [&](const char* name, const QString& title) {
        auto* b = new QPushButton(title, m_buttonRow);
        b->setObjectName(QString::fromLatin1(name));
        b->setAccessibleName(title);
        return b;
    };
    m_previousButton = button("previousButton", loc("Previous"));
    m_nextButton = button("nextButton", loc("Next"));
    m_okButton = button("okButton", loc("OK"));
    m_okButton->setDefault(true);
    buttons->addWidget(m_previousButton);
    buttons->addWidget(m_nextButton);
    buttons->addStretch(1);
    buttons->addWidget(m_okButton);
    column->addWidget(m_buttonRow);
    // The view is the context object of these connections, so they end when the view is destroyed.
    QObject::connect(m_previousButton, &QPushButton::clicked, view, [this] { previousButtonPressed(); });
    QObject::connect(m_nextButton, &QPushButton::clicked, view, [this] { nextButtonPressed(); });
    QObject::connect(m_okButton, &QPushButton::clicked, view, [this] { okButtonPressed(); });
    return view;
}

void MacMarksSwitcherViewController::loadView() {
    MacAudioBaseViewController::loadView();
    // The editors read this flag while building their view, so it is passed on before build asks
    // for editor->view() below.
    if (m_showButtons) {
        evenMarksEditor()->setShowLabelAndNote(true);
        oddMarksEditor()->setShowLabelAndNote(true);
    }
    // Wraps an editor in a container of its own. The slide moves the container, while the editor's
    // view merely fills it.
    auto build = [this](Page& page, const std::shared_ptr<MacAudioBaseViewController>& editor) {
        page.editor = editor;
        page.view = new QWidget(m_editorContainerView);
        page.view->setObjectName(page.name + QStringLiteral("EditorContainer"));
        CVNViewEnhancements::addAutoLayoutSubview(page.view, editor->view());
    };
    build(m_even, evenMarksEditor());
    build(m_odd, oddMarksEditor());
    build(m_morphcue, morphcueEditor());
    m_pagesBuilt = true;
    // Parks the three pages beyond the right edge. With no page recorded as on screen, the set-up
    // that follows has no old page to move out and puts its page up at once.
    for (Page* page : {&m_even, &m_odd, &m_morphcue})
        moveViewWithConstraints(page, true, true, false);
    m_onScreen = nullptr;
    setupForSelectionIndexAnimated(false);
    setupShowButtons();
    setDelegate(m_delegate);
    setupTitle();

    // The rows are observed once a shared owner exists; every delivery comes on a later turn of the main queue.
    if (const auto apc = controller()) {
        const ObjectPtr self = shared_from_this();
        const std::weak_ptr<MacMarksSwitcherViewController> weak = me();
        m_kvoManager->addKvoWithObject(
            apc, self, QStringLiteral("sortedAudioMarkProxyArray"), kInitialAndNew,
            CVNKeyValueObserverBlockMethodQueueAsync, platform::DispatchQueue::main(),
            [weak](const ObjectPtr&, const QString&, const ObjectPtr& object, const platform::KeyValueChange&) {
                // The rows are read from the controller at delivery, not taken from the change, so
                // a late delivery still brings the list as it is by then.
                const auto s = weak.lock();
                const auto c = std::dynamic_pointer_cast<AudioPlaybackController>(object);
                if (s && c)
                    s->rowsChanged(c->sortedAudioMarkProxyArray());
            });
    }
}

void MacMarksSwitcherViewController::setupShowButtons() {
    if (m_buttonRow)
        m_buttonRow->setVisible(m_showButtons);
    if (m_titleLabel)
        m_titleLabel->setVisible(m_showButtons);
}

// ----- selection

void MacMarksSwitcherViewController::setSelectedAudioMarkProxy(const ProxyPtr& proxy, bool animated) {
    // Selecting the row already held does nothing: no notification, no new page. Otherwise the
    // observer of the old row's label is removed before the row is replaced, so a later change of
    // that label can't rename the title.
    if (proxy == m_proxy)
        return;
    willChangeValueForKey(QStringLiteral("selectedAudioMarkProxy"));
    if (m_proxy)
        m_kvoManager->removeAllKvosForObject(m_proxy.get());
    m_proxy = proxy;
    if (m_proxy) {
        const std::weak_ptr<MacMarksSwitcherViewController> weak = me();
        // This observer runs on the current thread and delivers the present label at registration.
        // m_proxy is already the new row by then, which setupTitle relies on.
        m_kvoManager->addKvoWithObject(
            m_proxy, shared_from_this(), QStringLiteral("audioMarkLongLabel"), kInitialAndNew,
            CVNKeyValueObserverBlockMethodCurrentThread, nullptr,
            [weak](const ObjectPtr&, const QString&, const ObjectPtr&, const platform::KeyValueChange& change) {
                if (const auto s = weak.lock())
                    s->setSelectedAudioMarkType(platform::isNilOrNull(change.newValue) ? QString()
                                                                                       : change.newValue.toString());
            });
    } else {
        setSelectedAudioMarkType(QString());
    }
    didChangeValueForKey(QStringLiteral("selectedAudioMarkProxy"));
    // Comes after the notification pair, so observers of the index that read the selected row find
    // the new one.
    updateSelectionIndexAnimated(animated);
}

void MacMarksSwitcherViewController::setSelectedAudioMarkType(const QString& longLabel) {
    m_selectedAudioMarkType = longLabel;
    setupTitle();
}

void MacMarksSwitcherViewController::setupTitle() {
    // The label is used just for a row that has a mark record; otherwise the general title stands,
    // even if a label is stored.
    const QString title = m_proxy && m_proxy->audioMark() ? m_selectedAudioMarkType : loc("AudioMark Editor");
    setTitle(title);
    if (m_titleLabel)
        m_titleLabel->setText(title);
    // Without the button layout the switcher sits inside another window, whose title it leaves
    // alone.
    if (m_editorContainerView && m_editorContainerView->window() && m_showButtons)
        m_editorContainerView->window()->setWindowTitle(title);
}

void MacMarksSwitcherViewController::updateSelectionIndexAnimated(bool animated) {
    // Rows are matched by identity, not by content. A row missing from the list, or no row at all,
    // passes kNotFound on to setSelectionIndex, which limits it to the valid range.
    int64_t index = kNotFound;
    if (m_proxy)
        for (qsizetype i = 0; i < m_rows.size(); ++i)
            if (m_rows[i].value<ObjectPtr>() == m_proxy) {
                index = i;
                break;
            }
    setSelectionIndex(index, animated);
}

void MacMarksSwitcherViewController::setSelectionIndex(int64_t index, bool animated) {
    // With a highest index of 4, -3 becomes 0 and 9 becomes 4. An unchanged result ends the call,
    // so the page is not exchanged.
    index = index < 0 ? 0 : std::min(index, m_maxSelectionIndex);
    if (index == m_selectionIndex)
        return;
    const int64_t previous = m_selectionIndex;
    // The previous index decides the direction of the slide. After a reset it is kNoPage, which
    // says nothing about direction, so that change is made without animation.
    m_prevSelectionIndex = previous;
    willChangeValueForKey(QStringLiteral("selectionIndex"));
    m_selectionIndex = index;
    didChangeValueForKey(QStringLiteral("selectionIndex"));
    setupForSelectionIndexAnimated(previous == kNoPage ? false : animated);
}

void MacMarksSwitcherViewController::resetSelectionIndex() {
    // Written without a notification: kNoPage is an inner state, and observers hear of the index
    // that setSelectionIndex stores next.
    m_selectionIndex = kNoPage;
    updateSelectionIndexAnimated(false);
}

void MacMarksSwitcherViewController::setMaxSelectionIndex(int64_t index) {
    m_maxSelectionIndex = index;
    setupButtonEnabled();
}

// With 5 rows, index 0 enables Next alone, index 4 Previous alone and index 2 both. With no rows
// the highest index is -1, so index 0 leaves both disabled.
void MacMarksSwitcherViewController::setupButtonEnabled() {
    m_nextButtonEnabled = m_selectionIndex < m_maxSelectionIndex;
    m_previousButtonEnabled = m_selectionIndex > 0;
    if (m_nextButton)
        m_nextButton->setEnabled(m_nextButtonEnabled);
    if (m_previousButton)
        m_previousButton->setEnabled(m_previousButtonEnabled);
}

// ----- pages

MacMarksSwitcherViewController::Page* MacMarksSwitcherViewController::viewWithConstraintsForSelection() {
    // Has a side effect: a call for a mark advances the counter and so alternates the page, odd at
    // count 1, even at 2, odd at 3. Call it once per change; a second call would name the page
    // that is being left.
    if (m_proxy && m_proxy->audioMark()) {
        ++m_evenOddCounter;
        return (m_evenOddCounter % 2) ? &m_odd : &m_even;
    }
    return &m_morphcue;
}

void MacMarksSwitcherViewController::setupForSelectionIndexAnimated(bool animated) {
    setupButtonEnabled();
    if (!m_pagesBuilt)
        return;
    const bool forward = m_selectionIndex > m_prevSelectionIndex;
    Page* next = viewWithConstraintsForSelection();
    Page* old = m_onScreen;
    m_onScreen = next;
    // The two pages are equal when the Morphcue page follows itself, as two marks in a row get
    // different pages. Nothing has to move then.
    if (old == next)
        return;
    // Numbers the transition and stamps the pages it uses. If change 7 brings in the odd page and
    // change 8 sends it away before the slide ends, the page carries 8, and the completion of 7
    // leaves it alone.
    const uint64_t generation = ++m_selectionAnimationIndex;
    if (old)
        old->animation = generation;
    next->animation = generation;
    if (animated) {
        const std::weak_ptr<MacMarksSwitcherViewController> weak = me();
        CVNMacUIView::animateWithDuration(
            kSlideDuration,
            [&] {
                moveViewWithConstraints(old, true, !forward, true);
                moveViewWithConstraints(next, false, forward, true);
            },
            [weak, old, next, generation](bool) {
                // The page pointers refer to members of the switcher, so they may be followed only
                // once the lock has shown that it still exists.
                const auto s = weak.lock();
                if (!s)
                    return;
                // A later change that took a page over decides where it ends.
                if (old && old->animation == generation)
                    s->completeMoveViewWithConstraints(old, true, true);
                if (next->animation == generation)
                    s->completeMoveViewWithConstraints(next, false, true);
            });
    } else {
        // The same two steps without a slide. The old page goes first, so the new one is raised
        // last and ends on top.
        moveViewWithConstraints(old, true, !forward, false);
        completeMoveViewWithConstraints(old, true, false);
        moveViewWithConstraints(next, false, forward, false);
        completeMoveViewWithConstraints(next, false, false);
    }
}

double MacMarksSwitcherViewController::pageOffset(const Page& page) const {
    const double width = m_editorContainerView ? m_editorContainerView->width() : 0;
    // A parked page follows the width: at 440 it stands at 440, and after a resize to 600 at 600,
    // so it can't creep into sight. For other pages the animated offset counts.
    return page.leftInstalled ? width : page.presented;
}

void MacMarksSwitcherViewController::placePage(Page& page) {
    if (!page.view || !m_editorContainerView)
        return;
    const QSize size = m_editorContainerView->size();
    page.view->setGeometry(int(std::lround(pageOffset(page))), 0, size.width(), size.height());
}

void MacMarksSwitcherViewController::placePages() {
    for (Page* page : {&m_even, &m_odd, &m_morphcue})
        placePage(*page);
}

// Keeps two numbers: `leading` is the goal, `presented` the offset in force at this moment. An
// animation starts from `presented`, so a slide that is interrupted goes on from where the page
// stands.
void MacMarksSwitcherViewController::setLeading(Page& page, double value, bool animated) {
    page.leading = value;
    if (animated && page.view) {
        const QPointer<QWidget> guard = page.view;
        appkit::AnimationContext::animate(page.view, "leading", page.presented, value, [this, &page, guard](double v) {
            if (!guard)
                return;
            page.presented = v;
            placePage(page);
        });
    } else {
        // A running slide has to be stopped first, or its next step would overwrite the offset set
        // here.
        if (page.view)
            appkit::AnimationContext::cancel(page.view, "leading");
        page.presented = value;
        placePage(page);
    }
}

// Places a page or starts its slide. Going forward at a width of 440, the old page runs from 0 to
// -440 and the new one from 440 to 0; going back, the signs are reversed. A null page is accepted,
// as the first set-up has no old one.
void MacMarksSwitcherViewController::moveViewWithConstraints(Page* page, bool offScreen, bool toFromRight,
                                                             bool animated) {
    if (!page)
        return;
    const double width = m_editorContainerView ? m_editorContainerView->width() : 0;
    auto* editor = dynamic_cast<MacMarksEditorViewController*>(page->editor.get());
    // The incoming editor gets its row before it moves, so it doesn't slide in with the previous
    // mark. The outgoing one keeps its row until the move is completed.
    if (!offScreen && editor) {
        editor->setEnabled(true);
        editor->setSelectedAudioMarkProxy(m_proxy);
    }
    if (offScreen && animated) {
        setLeading(*page, 0, false);
        // Cleared before the slide starts, because pageOffset ignores the animated value while the
        // page counts as parked.
        page->leftInstalled = false;
        setLeading(*page, toFromRight ? width : -width, true);
    } else if (offScreen) {
        page->leftInstalled = true;
        setLeading(*page, width, false);
    } else {
        page->leftInstalled = false;
        if (!animated) {
            setLeading(*page, 0, false);
        } else {
            setLeading(*page, toFromRight ? width : -width, false);
            setLeading(*page, 0, true);
        }
    }
    if (page->view)
        page->view->raise();
}

// Ends a move. An animated exit has left the page at plus or minus the width, so it is parked on
// the right here; an exit without animation was parked by the move itself.
void MacMarksSwitcherViewController::completeMoveViewWithConstraints(Page* page, bool offScreen, bool animated) {
    if (!page)
        return;
    if (offScreen && animated) {
        page->leftInstalled = true;
        setLeading(*page, m_editorContainerView ? m_editorContainerView->width() : 0, false);
    }
    auto* editor = dynamic_cast<MacMarksEditorViewController*>(page->editor.get());
    if (!offScreen && m_showButtons && editor) {
        // The timer holds the editor by a shared pointer, so it still exists when the delay is
        // over. The label takes the focus only in the button layout, the one in which loadView
        // asks for the label section.
        const auto held = std::static_pointer_cast<MacMarksEditorViewController>(page->editor);
        appkit::RunLoopClock::main().after(kFirstResponderDelay, [held] { held->setLabelAsFirstResponder(); });
    }
    // Dropping the row ends the hidden page's tie to its mark, so it doesn't go on editing or
    // showing it.
    if (offScreen && editor) {
        editor->setEnabled(false);
        editor->setSelectedAudioMarkProxy(nullptr);
    }
    if (auto* morphcue = dynamic_cast<MacMorphcueEditorViewController*>(page->editor.get()))
        morphcue->setEnabled(!offScreen);
    if (page->view)
        page->view->setVisible(!offScreen);
}

// ----- buttons

void MacMarksSwitcherViewController::endEditing() {
    // A pending text entry is committed before the page moves.
    if (QWidget* focus = QApplication::focusWidget())
        if (m_editorContainerView && m_editorContainerView->isAncestorOf(focus))
            focus->clearFocus();
}

void MacMarksSwitcherViewController::previousButtonPressed() {
    endEditing();
    if (!m_proxy)
        return;
    const qsizetype index = m_rows.indexOf(QVariant::fromValue(ObjectPtr(m_proxy)));
    // Covers the first row (0) and a row that is no longer in the list (-1) in one test.
    if (index <= 0)
        return;
    setSelectedAudioMarkProxy(std::dynamic_pointer_cast<CVNAudioMarkProxy>(m_rows[index - 1].value<ObjectPtr>()), true);
}

void MacMarksSwitcherViewController::nextButtonPressed() {
    // Done before the selection changes, while the page still holds the mark that the pending text
    // belongs to.
    endEditing();
    if (!m_proxy)
        return;
    const qsizetype index = m_rows.indexOf(QVariant::fromValue(ObjectPtr(m_proxy)));
    // With 5 rows the highest index is 4, so index 3 may still step to row 4, while index 4 stops
    // here.
    if (index < 0 || index >= m_maxSelectionIndex)
        return;
    setSelectedAudioMarkProxy(std::dynamic_pointer_cast<CVNAudioMarkProxy>(m_rows[index + 1].value<ObjectPtr>()), true);
}

void MacMarksSwitcherViewController::okButtonPressed() {
    endEditing();
    if (m_delegate && m_delegate->respondsToClose())
        m_delegate->switcherClose();
}

// ----- the editor window

MacMarksEditorWindowController::MacMarksEditorWindowController() = default;

// The switcher is shared and may outlive this controller; its plain delegate pointer must not.
MacMarksEditorWindowController::~MacMarksEditorWindowController() {
    if (m_switcher)
        m_switcher->setDelegate(nullptr);
}

// Once the switcher exists its answer counts, as Previous and Next change the selection there. The
// copy kept here is weak, so the result is null when the row is gone.
std::shared_ptr<CVNAudioMarkProxy> MacMarksEditorWindowController::selectedAudioMarkProxy() {
    if (m_switcher)
        m_proxy = m_switcher->selectedAudioMarkProxy();
    return m_proxy.lock();
}

void MacMarksEditorWindowController::setSelectedAudioMarkProxy(const std::shared_ptr<CVNAudioMarkProxy>& proxy) {
    m_proxy = proxy;
    // Before the switcher's view is loaded the row is only remembered, and windowDidLoad hands it
    // over.
    if (m_switcher && m_switcher->isViewLoaded())
        m_switcher->setSelectedAudioMarkProxy(proxy);
}

void MacMarksEditorWindowController::editAudioMarkProxy(const platform::ObjectPtr& proxy) {
    // Set before the window is shown, so that a window loaded for the first time finds the row to
    // open with. An object of another type gives a null row.
    setSelectedAudioMarkProxy(std::dynamic_pointer_cast<CVNAudioMarkProxy>(proxy));
    showWindow();
}

appkit::Window* MacMarksEditorWindowController::loadWindow() {
    auto* window = new appkit::Window;
    window->setObjectName(QStringLiteral("MacMarksEditorWindowController"));
    window->setAccessibleName(loc("Audio Mark Editor"));
    window->setWindowTitle(loc("Audio Mark Editor"));
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    m_editorContainerView = new QWidget(window);
    m_editorContainerView->setObjectName(QStringLiteral("editorContainerView"));
    column->addWidget(m_editorContainerView);
    window->resize(440, 380);
    logPositionWhenShown(window);
    logWhenActivated(window, QStringLiteral("The mark editor became key"));
    // The switcher is made here, but its view is not requested until windowDidLoad has set the
    // button layout.
    m_switcher = MacAudioBaseViewController::make<MacMarksSwitcherViewController>();
    m_switcher->setDelegate(this);
    return window;
}

void MacMarksEditorWindowController::windowDidLoad() {
    // The order matters: the flag must be set before view() loads the switcher, and the row is
    // selected after that. The row list arrives on a later turn, when rowsChanged works out the
    // index again from the row selected here.
    m_switcher->setShowButtons(true);
    CVNViewEnhancements::addAutoLayoutSubview(m_editorContainerView, m_switcher->view());
    m_switcher->setSelectedAudioMarkProxy(m_proxy.lock());
}
