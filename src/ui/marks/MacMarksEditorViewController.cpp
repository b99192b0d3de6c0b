/*
 * Edits one mark: its label, note, times and type, and the playback changes it carries. makeView
 * builds the controls, loadView ties the formatters' ranges to what the playback controller
 * reports, and setSelectedAudioMarkProxy exchanges the shown row. Such an exchange drops the old
 * row's observations, copies the new row's modes and type into members, observes the row and, once
 * the view is loaded, rebinds the controls. Edits go to the row or to its parameter set, and the
 * page follows the reports that come back. A ledger shared by the pages coordinates those that
 * show the same parameters.
 */
#include "ui/marks/MacMarksEditorViewController.h"

#include "app/AppShellPanes.h"
#include "model/CVNAudioMark.h"
#include "model/CVNAudioMarkLabel.h"
#include "model/CVNConfigData.h"
#include "model/CVNPlaybackParams.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "ui/marks/CVNAudioMarkProxy.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/marks/CVNPlaybackParamNumberFormatter.h"
#include "ui/marks/CVNTimeIntervalFormatter.h"
#include "ui/marks/GainKnobSlider.h"
#include "ui/marks/MacMarksControlBindings.h"
#include "ui/marks/MacMarksTableCellView.h"
#include "ui/marks/MacMarksTypeMenu.h"
#include "ui/marks/PanKnobSlider.h"
#include "ui/toolkit/CVNNSButton.h"
#include "utilities/CVNKVOManager.h"
#include "utilities/CVNPerformBlock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <limits>
#include <mutex>

using platform::ObjectPtr;
namespace B = MacMarksControlBindings;

namespace {

// For keys whose current value setSelectedAudioMarkProxy has already read from the row; an initial
// report would only repeat it.
constexpr uint64_t kNewOnly = platform::KeyValueObservingOptionNew;
constexpr uint64_t kInitialAndNew = platform::KeyValueObservingOptionInitial | platform::KeyValueObservingOptionNew;

QString loc(const char* key) {
    return platform::localizedString(QString::fromLatin1(key));
}

// Sorts the bounds, so a range stays usable while the duration is still unknown: a mark at 12 with
// a duration of 0 gives {0, 12} and not {12, 0}.
CVNRange ordered(double a, double b) {
    return {std::min(a, b), std::max(a, b)};
}

// Returns the widget with its own type, so that a control can be created, named and assigned in
// one expression.
template <class W> W* named(W* widget, const QString& name, const QString& accessible) {
    widget->setObjectName(name);
    widget->setAccessibleName(accessible);
    return widget;
}

QCheckBox* checkBox(QWidget* parent, const QString& name, const QString& title) {
    return named(new QCheckBox(title, parent), name, title);
}

CVNFormattedTextField* formattedField(QWidget* parent, const QString& name, const QString& accessible,
                                      const std::shared_ptr<CVNFormatter>& formatter) {
    auto* field = named(new CVNFormattedTextField(parent), name, accessible);
    field->setFormatter(formatter);
    return field;
}

} // namespace

// ----- the swap ledger

bool CVNIncrementalSwapLedger::claim(const std::shared_ptr<CVNPlaybackParams>& params, const QString& key,
                                     bool incremental, bool previous) {
    // Answers true to one caller for each change of mode. Say two pages show the same set in
    // absolute mode and both ask for incremental, with previous false. The first finds no entry,
    // takes false as the held mode, records true and gets true. The second finds true recorded,
    // which equals its request, and gets false.
    if (!params)
        return false;
    struct Entry {
        // The weak pointer leaves the set's lifetime alone and shows when the raw address used as
        // the key no longer belongs to a living set.
        std::weak_ptr<CVNPlaybackParams> params;
        bool incremental = false;
    };
    // Lock and table are static and so shared by the pages. The lock covers lookup and insertion
    // together; otherwise two callers could both see the old mode and both be told to swap.
    static std::mutex lock;
    static QHash<QPair<const void*, QString>, Entry> entries;
    const std::lock_guard<std::mutex> guard(lock);
    // Forget sets that went away, so that a new set at a reused address starts from what its page saw.
    for (auto it = entries.begin(); it != entries.end();)
        it = it->params.expired() ? entries.erase(it) : std::next(it);
    const QPair<const void*, QString> id{params.get(), key};
    const auto found = entries.constFind(id);
    // A recorded mode wins over the caller's own, because another page may already have made the
    // change; `previous` counts only for a set without an entry.
    const bool held = found != entries.constEnd() ? found->incremental : previous;
    if (held == incremental)
        return false;
    entries.insert(id, Entry{params, incremental});
    return true;
}

// ----- creation

const platform::ClassInfo& MacMarksEditorViewController::staticClassInfo() {
    using C = MacMarksEditorViewController;
    // The keys marked manual are the ones whose changes this class announces itself, with
    // willChangeValueForKey and didChangeValueForKey around the assignment.
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<C>(QStringLiteral("MacMarksEditorViewController"),
                                      MacAudioBaseViewController::staticClassInfo())
            .readonly(QStringLiteral("tempoIncremental"), &C::tempoIncremental)
            .readonly(QStringLiteral("pitchIncremental"), &C::pitchIncremental)
            .readonly(QStringLiteral("audioMarkTypeString"), &C::audioMarkTypeString)
            .readonly(QStringLiteral("morphcueLabel"), &C::morphcueLabel)
            .readonly(QStringLiteral("panLabel"), &C::panLabel)
            .computed(QStringLiteral("selectedAudioMarkProxy"),
                      [](const C& c) { return QVariant::fromValue(ObjectPtr(c.m_proxy)); })
            .manual(QStringLiteral("tempoIncremental"))
            .manual(QStringLiteral("pitchIncremental"))
            .manual(QStringLiteral("selectedAudioMarkProxy"))
            .manual(QStringLiteral("audioMarkTypeString"))
            .build();
    return info;
}

MacMarksEditorViewController::MacMarksEditorViewController() : m_kvoManager(CVNKVOManager::kvoManager()) {
    // The texts are fetched here because makeView hands them to the controls as titles and
    // accessible names, so they must exist before the view is built.
    m_noteLabel = loc("Note");
    m_morphcueLabel = loc("Morphcue");
    m_delayTimeLabel = loc("Delay Time");
    m_changePeriodLabel = loc("Change Period");
    m_tempoLabel = loc("Tempo");
    m_pitchLabel = loc("Pitch");
    m_inputLabel = loc("Input");
    m_musicLabel = loc("Music");
    m_gainLabel = loc("Gain");
    m_morphcueNoteLabel = loc("Note: These values take effect when Morphcue is enabled.");
}

MacMarksEditorViewController::~MacMarksEditorViewController() {
    // The registry holds the observations of the playback controller as well as those of the shown
    // row and its control ties, so this one call ends them together.
    m_kvoManager->removeAllKvos();
}

std::shared_ptr<AudioPlaybackController> MacMarksEditorViewController::controller() {
    // Gives null if there is no controller or it is of another class. The range and duration code
    // then works with an empty range or 0.
    return std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
}

std::shared_ptr<MacMarksEditorViewController> MacMarksEditorViewController::me() {
    // Needs a page that is already owned by a shared_ptr, so it cannot be used in the constructor.
    // The callbacks keep the result as a weak pointer, so that a late report does not touch a
    // deleted page.
    return std::static_pointer_cast<MacMarksEditorViewController>(shared_from_this());
}

const QStringList& MacMarksEditorViewController::allAudioMarkTypeStringValues() {
    static const QStringList names = [] {
        QStringList list;
        // The types must run from 0 to CVNAudioMarkTypeSkip without a gap, and the order must
        // stay: setAudioMarkTypeString uses a name's index in this list as the type's number.
        for (int type = 0; type <= CVNAudioMarkTypeSkip; ++type)
            list.append(CVNAudioMark::stringForAudioMarkType(type));
        return list;
    }();
    return names;
}

// ----- the view

QWidget* MacMarksEditorViewController::makeView() {
    auto* view = named(new QWidget, QStringLiteral("MacMarksEditorViewController"), loc("Mark Editor"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    const auto apc = controller();

    m_labelAndNote = named(new QWidget(view), QStringLiteral("labelAndNoteSection"), loc("Label and Note"));
    auto* top = new QGridLayout(m_labelAndNote);
    top->setContentsMargins(0, 0, 0, 0);
    MacMarksTableCellView::installMarkTypeIcons();
    m_markTypeButton = named(new CVNNSButton(m_labelAndNote), QStringLiteral("markTypeButton"), loc("Mark Type"));
    m_markTypeButton->setFixedSize(22, 22);
    m_labelComboBox = named(new QComboBox(m_labelAndNote), QStringLiteral("labelComboBox"), loc("Label"));
    m_labelComboBox->setEditable(true);
    // Typed labels do not join the list, which bindProxyControls fills with the presets' labels.
    m_labelComboBox->setInsertPolicy(QComboBox::NoInsert);
    m_shortLabelTextField =
        named(new MacMarksTextField(m_labelAndNote), QStringLiteral("shortLabelTextField"), loc("Short Label"));
    m_shortLabelTextField->setFixedWidth(44);
    m_shortLabelTextField->setAlignment(Qt::AlignCenter);
    m_audioMarkTypePopUp = named(new QComboBox(m_labelAndNote), QStringLiteral("audioMarkTypePopUp"), loc("Mark Type"));
    top->addWidget(m_markTypeButton, 0, 0);
    top->addWidget(m_labelComboBox, 0, 1, 1, 2);
    top->addWidget(m_shortLabelTextField, 0, 3);
    top->addWidget(m_audioMarkTypePopUp, 0, 4);

    // Each time field needs its own formatter because the ranges differ: the mark time runs from 0
    // to the loop end or the duration, the loop end from the mark time to the duration.
    m_markTimeFormatter = CVNTimeIntervalFormatter::marksAndPlayback();
    m_loopTimeFormatter = CVNTimeIntervalFormatter::marksAndPlayback();
    m_markTimeFormatter->setRangeCheck(true);
    m_loopTimeFormatter->setRangeCheck(true);
    m_markTimeTextField =
        formattedField(m_labelAndNote, QStringLiteral("markTimeTextField"), loc("Mark Time"), m_markTimeFormatter);
    m_loopTimeTextField =
        formattedField(m_labelAndNote, QStringLiteral("loopTimeTextField"), loc("Loop End Time"), m_loopTimeFormatter);
    top->addWidget(new QLabel(loc("Time"), m_labelAndNote), 1, 0, 1, 1);
    top->addWidget(m_markTimeTextField, 1, 1);
    top->addWidget(new QLabel(loc("Loop End"), m_labelAndNote), 1, 2, Qt::AlignRight);
    top->addWidget(m_loopTimeTextField, 1, 3, 1, 2);
    m_noteHeading = new QLabel(m_noteLabel, m_labelAndNote);
    top->addWidget(m_noteHeading, 2, 0, 1, 5);
    m_noteView = named(new QPlainTextEdit(m_labelAndNote), QStringLiteral("noteScrollView"), m_noteLabel);
    m_noteView->setFixedHeight(56);
    top->addWidget(m_noteView, 3, 0, 1, 5);
    column->addWidget(m_labelAndNote);

    m_morphcueSection = named(new QWidget(view), QStringLiteral("morphcueSection"), loc("Morphcue Changes"));
    auto* grid = new QGridLayout(m_morphcueSection);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    m_morphcueHeading =
        named(new QLabel(m_morphcueLabel, m_morphcueSection), QStringLiteral("morphcueLabel"), loc("Morphcue Changes"));
    QFont bold = m_morphcueHeading->font();
    bold.setBold(true);
    m_morphcueHeading->setFont(bold);
    // Three columns (switch, value, "Change by") that fit the side bar's width; the knobs and the times go in rows
    // of their own below, so that no label of one row widens a column of another.
    grid->addWidget(m_morphcueHeading, 0, 0, 1, 3);
    grid->setColumnStretch(1, 1);

    m_tempoFormatter = std::make_shared<CVNTempoFormatter>(apc);
    m_pitchFormatter = std::make_shared<CVNPitchFormatter>(apc);
    // The check box beside each field names it.
    m_tempoFormatter->setControlNameStyle(0);
    m_pitchFormatter->setControlNameStyle(0);
    m_flagTempoBox = checkBox(m_morphcueSection, QStringLiteral("changeFlagTempoCheckBox"), m_tempoLabel);
    m_tempoTextField =
        formattedField(m_morphcueSection, QStringLiteral("tempoTextField"), m_tempoLabel, m_tempoFormatter);
    m_incrementalTempoBox =
        checkBox(m_morphcueSection, QStringLiteral("changeIncrementalTempoCheckBox"), loc("Change by"));
    m_flagPitchBox = checkBox(m_morphcueSection, QStringLiteral("changeFlagPitchCheckBox"), m_pitchLabel);
    m_pitchTextField =
        formattedField(m_morphcueSection, QStringLiteral("pitchTextField"), m_pitchLabel, m_pitchFormatter);
    m_incrementalPitchBox =
        checkBox(m_morphcueSection, QStringLiteral("changeIncrementalPitchCheckBox"), loc("Change by"));
    // Wide enough for a pitch such as "-12.00 semi".
    m_tempoTextField->setMinimumWidth(76);
    // The tempo change is the one a musician sets first: whoever drives the window finds its box and field.
    logPositionWhenShown(m_flagTempoBox);
    logPositionWhenShown(m_tempoTextField);
    logFocusAndText(m_tempoTextField);
    m_pitchTextField->setMinimumWidth(76);
    grid->addWidget(m_flagTempoBox, 1, 0);
    grid->addWidget(m_tempoTextField, 1, 1);
    grid->addWidget(m_incrementalTempoBox, 1, 2);
    grid->addWidget(m_flagPitchBox, 2, 0);
    grid->addWidget(m_pitchTextField, 2, 1);
    grid->addWidget(m_incrementalPitchBox, 2, 2);

    m_flagGainBox = checkBox(m_morphcueSection, QStringLiteral("changeFlagFileGainCheckBox"), m_gainLabel);
    // The visible title is short to save width; the accessible name puts the music word in front
    // of it, as loadView does for the pan box.
    m_flagGainBox->setAccessibleName(m_musicLabel + QLatin1Char(' ') + m_gainLabel);
    // This title stands only until the mediaPanMode observation in loadView replaces it with the
    // name of the pan mode.
    m_flagPanBox = checkBox(m_morphcueSection, QStringLiteral("changeFlagFilePanCheckBox"), m_musicLabel);
    m_musicGainKnobSlider =
        named(new GainKnobSlider(m_morphcueSection), QStringLiteral("musicGainKnobSlider"), loc("Music Gain"));
    m_musicPanKnobSlider =
        named(new PanKnobSlider(m_morphcueSection, apc), QStringLiteral("musicPanKnobSlider"), loc("Music Pan"));
    // The knobs keep their own size: their dial and ticks are drawn for it and would be cut in a smaller one.
    auto* knobs = new QHBoxLayout;
    knobs->setSpacing(6);
    knobs->addWidget(m_flagGainBox);
    knobs->addWidget(m_musicGainKnobSlider);
    knobs->addSpacing(12);
    knobs->addWidget(m_flagPanBox);
    knobs->addWidget(m_musicPanKnobSlider);
    knobs->addStretch(1);
    grid->addLayout(knobs, 3, 0, 1, 3);

    // The ranges and precision of these two are set in loadView, since the change period's upper
    // limit depends on the media duration.
    m_delayTimeFormatter = CVNTimeIntervalFormatter::withTenths();
    m_changePeriodTimeFormatter = CVNTimeIntervalFormatter::withTenths();
    m_delayTimeTextField =
        formattedField(m_morphcueSection, QStringLiteral("delayTimeTextField"), m_delayTimeLabel, m_delayTimeFormatter);
    m_changePeriodTextField = formattedField(m_morphcueSection, QStringLiteral("changePeriodTextField"),
                                             m_changePeriodLabel, m_changePeriodTimeFormatter);
    auto* times = new QGridLayout;
    times->setHorizontalSpacing(6);
    times->setVerticalSpacing(4);
    times->addWidget(new QLabel(m_delayTimeLabel, m_morphcueSection), 0, 0);
    times->addWidget(m_delayTimeTextField, 0, 1);
    times->addWidget(new QLabel(m_changePeriodLabel, m_morphcueSection), 1, 0);
    times->addWidget(m_changePeriodTextField, 1, 1);
    for (CVNFormattedTextField* field : {m_delayTimeTextField, m_changePeriodTextField})
        field->setMaximumWidth(90);
    times->setColumnStretch(2, 1);
    grid->addLayout(times, 4, 0, 1, 3);
    auto* note = named(new QLabel(m_morphcueNoteLabel, m_morphcueSection), QStringLiteral("morphcueNoteLabel"),
                       m_morphcueNoteLabel);
    note->setWordWrap(true);
    QFont small = note->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    note->setFont(small);
    grid->addWidget(note, 5, 0, 1, 3);
    column->addWidget(m_morphcueSection);
    column->addStretch(1);

    // With the view as context object, these connections end when the view is deleted.
    QObject::connect(m_markTypeButton, &QAbstractButton::clicked, view, [this] { audioMarkTypeButtonPressed(); });
    // textActivated comes from a user's choice and not from code that refills a box, so
    // setupEnabledStates and bindProxyControls can rebuild the lists without changing the mark.
    QObject::connect(m_audioMarkTypePopUp, &QComboBox::textActivated, view,
                     [this](const QString& text) { setAudioMarkTypeString(text); });
    QObject::connect(m_labelComboBox, &QComboBox::textActivated, view,
                     [this](const QString& text) { comboBoxSelectionDidChange(text); });
    return view;
}

void MacMarksEditorViewController::loadView() {
    // The base call has to come first: the formatters and controls used below are created in
    // makeView.
    MacAudioBaseViewController::loadView();
    m_changePeriodTimeFormatter->setRangeCheck(true);
    m_changePeriodTimeFormatter->setPrecision(uint64_t(1));
    // The delay has a fixed range from 0 to 30, while the change period's range follows the media
    // duration further down.
    m_delayTimeFormatter->setRange({0, 30});
    m_delayTimeFormatter->setRangeCheck(true);
    m_delayTimeFormatter->setPrecision(uint64_t(1));
    m_shortLabelTextField->setFirstResponderDelegate(this);
    // The Morphcue section alone stands at the top under the marks list.
    m_labelAndNote->setVisible(m_showLabelAndNote);
    if (!m_showLabelAndNote) {
        // Under the marks list the section shares the side bar's width.
        QFont small = m_morphcueSection->font();
        // Scales in proportion to the current font: 13 points become 11.05.
        small.setPointSizeF(small.pointSizeF() * 0.85);
        m_morphcueSection->setFont(small);
        view()->layout()->setContentsMargins(6, 4, 6, 4);
    }

    const auto apc = controller();
    if (apc) {
        const ObjectPtr self = shared_from_this();
        // Registers a main-thread callback on the playback controller. The callback gets the page
        // through a weak pointer and not through `this`, because an asynchronous report can still
        // be under way when the page is destroyed.
        auto onMain = [this, apc, self](const QString& key, uint64_t options,
                                        std::function<void(MacMarksEditorViewController&, const QVariant&)> f) {
            std::weak_ptr<MacMarksEditorViewController> w = me();
            m_kvoManager->addKvoWithObject(
                apc, self, key, options, CVNKeyValueObserverBlockMethodMainAsync, nullptr,
                [w, f](const ObjectPtr&, const QString&, const ObjectPtr&, const platform::KeyValueChange& change) {
                    if (auto page = w.lock())
                        f(*page, change.newValue);
                });
        };
        // The initial report also sets the first range, so the formatter needs no separate setup
        // here. The reported value is ignored because setupTempoRange reads the range from the
        // controller.
        onMain(QStringLiteral("tempoRange"), kInitialAndNew,
               [](MacMarksEditorViewController& p, const QVariant&) { p.setupTempoRange(); });
        onMain(QStringLiteral("pitchRange"), kInitialAndNew,
               [](MacMarksEditorViewController& p, const QVariant&) { p.setupPitchRange(); });
        onMain(QStringLiteral("mediaItemDuration"), kInitialAndNew,
               [](MacMarksEditorViewController& p, const QVariant&) {
                   const auto c = p.controller();
                   // The duration is read again when the callback runs. The loop end keeps its
                   // lower bound, the mark time, and only its upper bound moves: with a mark at 12
                   // and a duration of 200 the loop end gets {12, 200} and the change period {0,
                   // 200}.
                   const double duration = c ? c->mediaItemDuration() : 0;
                   p.m_changePeriodTimeFormatter->setRange(ordered(0, duration));
                   p.m_loopTimeFormatter->setRange({p.m_loopTimeFormatter->range().min, duration});
               });
        onMain(QStringLiteral("mediaPanMode"), kInitialAndNew, [](MacMarksEditorViewController& p, const QVariant& v) {
            // A null mode counts as 0. The box title, its accessible name and the knob are updated
            // together so that they agree on one mode.
            const int mode = platform::isNilOrNull(v) ? 0 : v.toInt();
            p.m_panLabel = CVNPlaybackParams::stringForPanMode(mode);
            if (p.m_flagPanBox) {
                p.m_flagPanBox->setText(p.m_panLabel);
                p.m_flagPanBox->setAccessibleName(p.m_musicLabel + QLatin1Char(' ') + p.m_panLabel);
            }
            if (p.m_musicPanKnobSlider)
                p.m_musicPanKnobSlider->setPanMode(mode);
        });
        // A knob reset returns to the default parameter set's value.
        if (const auto defaults = apc->defaultPlaybackParams()) {
            // Only the reset value is bound here, once for the life of the view; the knobs'
            // "value" changes with the row and is bound in bindProxyControls.
            m_musicGainKnobSlider->bind(QStringLiteral("valueDefault"), defaults, QStringLiteral("fileGainDb"));
            m_musicPanKnobSlider->bind(QStringLiteral("valueDefault"), defaults, QStringLiteral("filePan"));
        }
    }
    setupEnabledStates();
    // A row chosen before the view was loaded has been read and observed already; what is left is
    // to bind its controls.
    if (m_proxy)
        bindProxyControls();
}

// ----- showing a row

void MacMarksEditorViewController::setSelectedAudioMarkProxy(const ProxyPtr& proxy) {
    // Selecting the same row again changes nothing, so bindings and a text being typed are left
    // alone.
    if (proxy == m_proxy)
        return;
    if (m_proxy)
        m_kvoManager->removeAllKvosForObject(m_proxy.get());
    willChangeValueForKey(QStringLiteral("selectedAudioMarkProxy"));
    m_proxy = proxy;
    didChangeValueForKey(QStringLiteral("selectedAudioMarkProxy"));
    if (m_proxy) {
        // The doSet variants only take over the new row's modes. setTempoIncremental and
        // setPitchIncremental would also exchange the kept values, which is right for a toggled
        // flag but would alter the parameters of a row that is merely being shown.
        doSetTempoIncremental(m_proxy->value(QStringLiteral("changeIncrementalTempo")).toBool());
        doSetPitchIncremental(m_proxy->value(QStringLiteral("changeIncrementalPitch")).toBool());
        setupTempoRange();
        setupPitchRange();
        // Comes after m_proxy is assigned, because setupMarkTimeFormatter, called inside, reads
        // type and loop time from the row.
        setAudioMarkType(m_proxy->audioMarkType());
        observeProxy();
        setupPlaceholders();
    } else {
        // Without a row both modes return to absolute, and the ranges to the plain ones of the
        // controller.
        doSetTempoIncremental(false);
        doSetPitchIncremental(false);
        setupTempoRange();
        setupPitchRange();
    }
    // Before the view is loaded there are no controls to bind; loadView catches up.
    if (isViewLoaded())
        bindProxyControls();
}

void MacMarksEditorViewController::observeProxy() {
    const ObjectPtr self = shared_from_this();
    const std::weak_ptr<MacMarksEditorViewController> weak = me();
    auto observe = [&](const QString& key, uint64_t options, int32_t method,
                       std::function<void(MacMarksEditorViewController&, const QVariant&)> f) {
        m_kvoManager->addKvoWithObject(
            m_proxy, self, key, options, method, nullptr,
            [weak, f](const ObjectPtr&, const QString&, const ObjectPtr&, const platform::KeyValueChange& change) {
                if (auto page = weak.lock())
                    f(*page, change.newValue);
            });
    };
    const int32_t main = CVNKeyValueObserverBlockMethodMainAsync;
    // Null and values that cannot be converted to bool count as off.
    auto flag = [](const QVariant& v) { return !platform::isNilOrNull(v) && v.canConvert<bool>() && v.toBool(); };
    // Goes through the full setter, so a flag changed by the check box, by another page or in the
    // row itself leads to the same exchange of kept values.
    observe(QStringLiteral("changeIncrementalTempo"), kNewOnly, main,
            [flag](MacMarksEditorViewController& p, const QVariant& v) { p.setTempoIncremental(flag(v)); });
    observe(QStringLiteral("changeIncrementalPitch"), kNewOnly, main,
            [flag](MacMarksEditorViewController& p, const QVariant& v) { p.setPitchIncremental(flag(v)); });
    observe(QStringLiteral("audioMarkType"), kNewOnly, main, [](MacMarksEditorViewController& p, const QVariant& v) {
        p.setAudioMarkType(platform::isNilOrNull(v) ? 0 : v.toInt());
    });
    observe(QStringLiteral("audioMarkLongLabel"), kInitialAndNew, main,
            [](MacMarksEditorViewController& p, const QVariant& v) { p.setMorphcueLabel(v); });
    // The callback does not use the reported value: setupMarkTimeFormatter reads the row itself
    // and moves to the main queue before it touches the formatter.
    observe(QStringLiteral("loopTime"), platform::KeyValueObservingOptionInitial,
            CVNKeyValueObserverBlockMethodCurrentThread,
            [](MacMarksEditorViewController& p, const QVariant&) { p.setupMarkTimeFormatter(); });
    observe(QStringLiteral("time"), kInitialAndNew, main, [](MacMarksEditorViewController& p, const QVariant& v) {
        const auto c = p.controller();
        const double time = platform::isNilOrNull(v) ? 0 : v.toDouble();
        // A loop may not end before its mark: a mark at 12 in a medium of 200 allows {12, 200}.
        // Moving the mark therefore moves the lower limit of the loop end.
        p.m_loopTimeFormatter->setRange(ordered(time, c ? c->mediaItemDuration() : 0));
    });
}

void MacMarksEditorViewController::setMorphcueLabel(const QVariant& longLabel) {
    const QString changes = loc("Morphcue Changes");
    // With the label section shown, the label box already names the mark, so the heading stays
    // general. The long label joins it only when the Morphcue section stands alone.
    if (platform::isNilOrNull(longLabel) || m_showLabelAndNote)
        m_morphcueLabel = changes;
    else
        m_morphcueLabel = QStringLiteral("%1: %2").arg(changes, longLabel.toString());
    if (m_morphcueHeading)
        m_morphcueHeading->setText(m_morphcueLabel);
}

// What the interface file binds: each control to its key of the shown row.
void MacMarksEditorViewController::bindProxyControls() {
    // Cuts the signal connections to the previous row. Without this, one edit would be written to
    // the old row as well as the new one.
    delete m_proxyScope;
    for (auto* field : {m_tempoTextField.data(), m_pitchTextField.data(), m_markTimeTextField.data(),
                        m_loopTimeTextField.data(), m_delayTimeTextField.data(), m_changePeriodTextField.data()})
        if (field)
            field->unbind(QStringLiteral("value"));
    m_musicGainKnobSlider->unbind(QStringLiteral("value"));
    m_musicPanKnobSlider->unbind(QStringLiteral("value"));
    // With no row there is nothing to bind, and setupEnabledStates disables both sections.
    if (!m_proxy) {
        setupEnabledStates();
        return;
    }
    // As a child of the view, the scope goes away with the view if no later rebinding deletes it
    // first.
    m_proxyScope = new QObject(view());
    const ObjectPtr self = shared_from_this();
    const ObjectPtr row = m_proxy;
    B::bindText(m_kvoManager, self, m_proxyScope, m_labelComboBox, row, QStringLiteral("label"));
    B::bindText(m_kvoManager, self, m_proxyScope, m_shortLabelTextField, row, QStringLiteral("shortLabel"));
    B::bindText(m_kvoManager, self, m_proxyScope, m_noteView, row, QStringLiteral("textNote"));
    B::bindCheck(m_kvoManager, self, m_proxyScope, m_flagTempoBox, row, QStringLiteral("changeFlagTempo"));
    B::bindCheck(m_kvoManager, self, m_proxyScope, m_flagPitchBox, row, QStringLiteral("changeFlagPitch"));
    B::bindCheck(m_kvoManager, self, m_proxyScope, m_flagGainBox, row, QStringLiteral("changeFlagFileGain"));
    B::bindCheck(m_kvoManager, self, m_proxyScope, m_flagPanBox, row, QStringLiteral("changeFlagFilePan"));
    // The box only writes the flag to the row. The change of mode follows when observeProxy gets
    // the report and calls setTempoIncremental; the pitch box works the same way.
    B::bindCheck(m_kvoManager, self, m_proxyScope, m_incrementalTempoBox, row,
                 QStringLiteral("changeIncrementalTempo"));
    B::bindCheck(m_kvoManager, self, m_proxyScope, m_incrementalPitchBox, row,
                 QStringLiteral("changeIncrementalPitch"));
    m_markTimeTextField->bind(QStringLiteral("value"), row, QStringLiteral("time"));
    m_loopTimeTextField->bind(QStringLiteral("value"), row, QStringLiteral("loopTime"));
    m_delayTimeTextField->bind(QStringLiteral("value"), row, QStringLiteral("delayTime"));
    m_changePeriodTextField->bind(QStringLiteral("value"), row, QStringLiteral("changePeriod"));
    // Tempo, pitch, gain and pan belong to the mark's parameter set and not to the row. Without a
    // set these four controls stay unbound.
    if (const auto params = m_proxy->changePlaybackParams()) {
        m_tempoTextField->bind(QStringLiteral("value"), params, QStringLiteral("tempo"));
        m_pitchTextField->bind(QStringLiteral("value"), params, QStringLiteral("pitch"));
        m_musicGainKnobSlider->bind(QStringLiteral("value"), params, QStringLiteral("fileGainDb"));
        m_musicPanKnobSlider->bind(QStringLiteral("value"), params, QStringLiteral("filePan"));
    }
    // The label box offers the presets' labels in their order.
    QStringList labels;
    const auto store = cvnMediaController();
    if (const auto config = store ? store->configData() : nullptr)
        cvnPerformBlockAndWait(config, [&] { labels = config->sortedAudioMarkLabelStringsArray(); });
    // Refilling the box replaces its text, so the row's label is read first and put back
    // afterwards. The signals are blocked meanwhile, so listeners do not see the passing states.
    const QString current = m_proxy->value(QStringLiteral("label")).toString();
    {
        const QSignalBlocker block(m_labelComboBox);
        m_labelComboBox->clear();
        m_labelComboBox->addItems(labels);
        m_labelComboBox->setCurrentText(current);
    }
    setupEnabledStates();
    setupPlaceholders();
}

void MacMarksEditorViewController::setEnabled(bool enabled) {
    m_enabled = enabled;
    setupEnabledStates();
}

void MacMarksEditorViewController::setupEnabledStates() {
    // Brings the widgets in line with the members, so callers change the members first and call
    // this last. It can be called before the view exists and then does nothing.
    if (!isViewLoaded())
        return;
    // Both conditions are needed: setEnabled(true) from outside does not open the editor while no
    // row is shown.
    const bool on = m_enabled && m_proxy;
    m_labelAndNote->setEnabled(on);
    m_morphcueSection->setEnabled(on);
    for (QWidget* w : std::initializer_list<QWidget*>{m_flagTempoBox, m_flagPitchBox, m_flagGainBox, m_flagPanBox,
                                                      m_incrementalTempoBox, m_incrementalPitchBox, m_tempoTextField,
                                                      m_pitchTextField, m_delayTimeTextField, m_changePeriodTextField,
                                                      m_musicGainKnobSlider, m_musicPanKnobSlider})
        w->setEnabled(m_morphcueControlsEnabled);
    // The short label field is offered for loops and positions; for other types it is hidden as
    // well as disabled.
    const bool shortLabel = m_audioMarkType == CVNAudioMarkTypeLoop || m_audioMarkType == CVNAudioMarkTypePosition;
    m_shortLabelTextField->setEnabled(shortLabel);
    m_shortLabelTextField->setVisible(shortLabel);
    m_loopTimeTextField->setEnabled(m_audioMarkType == CVNAudioMarkTypeLoop);
    m_audioMarkTypePopUp->setVisible(!m_audioMarkTypePopupHidden);
    {
        // The list depends on the type and is rebuilt on each call. Blocked signals keep clear and
        // addItems from looking like a change of type.
        const QSignalBlocker block(m_audioMarkTypePopUp);
        m_audioMarkTypePopUp->clear();
        m_audioMarkTypePopUp->addItems(m_audioMarkTypeStringValues);
        m_audioMarkTypePopUp->setCurrentText(m_audioMarkTypeString);
    }
    m_markTypeButton->setToolTip(m_audioMarkTypeString);
    m_markTypeButton->setDefaultBezelImageName(CVNAudioMark::imageNameForAudioMarkType(m_audioMarkType));
    // audioMarkTypeButtonPressed reads this setting back, so it also decides whether a click opens
    // the type menu.
    m_markTypeButton->setShowDropMenuOnHover(m_audioMarkType == CVNAudioMarkTypePosition ||
                                             m_audioMarkType == CVNAudioMarkTypeSkip);
}

// ----- incremental toggling and ranges

void MacMarksEditorViewController::setTempoIncremental(bool on) {
    setIncremental(true, on);
}

void MacMarksEditorViewController::setPitchIncremental(bool on) {
    setIncremental(false, on);
}

void MacMarksEditorViewController::doSetTempoIncremental(bool on) {
    doSetIncremental(true, on);
}

void MacMarksEditorViewController::doSetPitchIncremental(bool on) {
    doSetIncremental(false, on);
}

void MacMarksEditorViewController::doSetIncremental(bool tempo, bool on) {
    // Takes over a mode without touching the parameters' values. The change is announced only when
    // the flag differs, while the formatter and the range are set in either case. The range comes
    // last because setupRange looks at the new flag.
    bool& member = tempo ? m_tempoIncremental : m_pitchIncremental;
    const QString key = tempo ? QStringLiteral("tempoIncremental") : QStringLiteral("pitchIncremental");
    if (member != on) {
        willChangeValueForKey(key);
        member = on;
        didChangeValueForKey(key);
    }
    if (tempo && m_tempoFormatter)
        m_tempoFormatter->setIncremental(on);
    if (!tempo && m_pitchFormatter)
        m_pitchFormatter->setIncremental(on);
    setupRange(tempo);
}

// Pages showing the same row all see one change of the flag; the ledger lets exactly one of them exchange the
// kept values, so the value last used in the new mode comes back whatever pages are open.
void MacMarksEditorViewController::setIncremental(bool tempo, bool on) {
    // Must be read before doSetIncremental overwrites it, since the ledger falls back on it when
    // it has no entry for this set.
    const bool previous = tempo ? m_tempoIncremental : m_pitchIncremental;
    if (previous == on)
        return;
    doSetIncremental(tempo, on);
    const auto params = m_proxy ? m_proxy->changePlaybackParams() : nullptr;
    if (!params)
        return;
    const QString key = tempo ? QStringLiteral("tempo") : QStringLiteral("pitch");
    // Claimed before the block is queued, so the result is fixed at this point and travels with
    // the block.
    const bool swap = CVNIncrementalSwapLedger::claim(params, key, on, previous);
    const std::weak_ptr<MacMarksEditorViewController> weakPage = me();
    const std::weak_ptr<CVNPlaybackParams> weakParams = params;
    cvnPerformBlock(params, [weakPage, weakParams, tempo, swap, key] {
        const auto p = weakParams.lock();
        if (!p)
            return;
        if (swap)
            tempo ? p->swapTempoTemporary() : p->swapPitchTemporary();
        // Read in the same block as the swap, so the field receives the exchanged value. A page
        // that was refused the claim still reads the value here, because its field must be shown
        // in the new mode too.
        const QVariant value = p->valueForKey(key);
        platform::DispatchQueue::main()->async([weakPage, tempo, value] {
            const auto page = weakPage.lock();
            // By the time this runs on the main queue, the page or its field may be gone; then
            // there is nothing to refresh.
            CVNFormattedTextField* field = page ? (tempo ? page->m_tempoTextField : page->m_pitchTextField) : nullptr;
            if (!field)
                return;
            // The formatter shows the value again in the new mode.
            field->setObjectValue(QVariant());
            field->setObjectValue(value);
        });
    });
}

void MacMarksEditorViewController::setupTempoRange() {
    setupRange(true);
}

void MacMarksEditorViewController::setupPitchRange() {
    setupRange(false);
}

void MacMarksEditorViewController::setupRange(bool tempo) {
    const auto apc = controller();
    const CVNRange range = apc ? (tempo ? apc->tempoRange() : apc->pitchRange()) : CVNRange{};
    CVNRange& member = tempo ? m_tempoRange : m_pitchRange;
    // In incremental mode the value is a difference, which may reach from one end of the range to
    // the other in either direction. A pitch range of {-12, 12} has d = 24 and gives {-24, 24}. In
    // absolute mode the controller's range is used as it is.
    if (tempo ? m_tempoIncremental : m_pitchIncremental) {
        const double d = range.max - range.min;
        member = ordered(d, -d);
    } else {
        member = range;
    }
    // The casts give the two formatter classes a common type for the conditional. Before makeView
    // has run the pointer is null; the range is then kept only in the member.
    if (auto* f = tempo ? static_cast<CVNNumberFormatter*>(m_tempoFormatter.get())
                        : static_cast<CVNNumberFormatter*>(m_pitchFormatter.get()))
        f->setRange(member);
}

// ----- type

void MacMarksEditorViewController::setAudioMarkType(int type) {
    // The members are settled first and setupEnabledStates comes last, because it copies type,
    // names, popup state and Morphcue state into the widgets.
    m_audioMarkType = type;
    setupMarkTimeFormatter();
    doSetAudioMarkTypeString(CVNAudioMark::stringForAudioMarkType(type));
    if (type == CVNAudioMarkTypeLoop) {
        // A loop is not offered a change of type, so its popup is hidden and lists just its own
        // name. Other marks can be switched between position and skip.
        m_audioMarkTypePopupHidden = true;
        m_audioMarkTypeStringValues = {CVNAudioMark::stringForAudioMarkType(CVNAudioMarkTypeLoop)};
    } else {
        m_audioMarkTypePopupHidden = false;
        m_audioMarkTypeStringValues = {CVNAudioMark::stringForAudioMarkType(CVNAudioMarkTypePosition),
                                       CVNAudioMark::stringForAudioMarkType(CVNAudioMarkTypeSkip)};
    }
    // A skip mark has its Morphcue controls switched off, while its label, note and time stay
    // editable.
    m_morphcueControlsEnabled = type != CVNAudioMarkTypeSkip;
    setupEnabledStates();
}

void MacMarksEditorViewController::doSetAudioMarkTypeString(const QString& name) {
    // An unchanged name sends no notification, so observers do not react to a repeated type.
    if (name == m_audioMarkTypeString)
        return;
    willChangeValueForKey(QStringLiteral("audioMarkTypeString"));
    m_audioMarkTypeString = name;
    didChangeValueForKey(QStringLiteral("audioMarkTypeString"));
}

void MacMarksEditorViewController::setAudioMarkTypeString(const QString& name) {
    const qsizetype index = allAudioMarkTypeStringValues().indexOf(name);
    // An unknown name gives index -1 and is ignored, as is a choice made while no row is shown.
    if (index < 0 || index > CVNAudioMarkTypeSkip || !m_proxy)
        return;
    // Only the row is written. The member, the popup and the button follow when the audioMarkType
    // observation reports the new type.
    B::write(m_proxy, QStringLiteral("audioMarkType"), QVariant::fromValue<qulonglong>(qulonglong(index)));
}

void MacMarksEditorViewController::audioMarkTypeButtonPressed() {
    // The button stays clickable for a loop, but the menu is offered only for the types for which
    // setupEnabledStates turned it on.
    if (!m_markTypeButton || !m_markTypeButton->showDropMenuOnHover() || !m_proxy)
        return;
    auto* menu = new MacMarksTypeMenu(QString(), view());
    // The menu deletes itself when it closes, so no pointer to it is kept.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAudioMark(m_proxy->audioMark());
    menu->popup(QCursor::pos());
}

void MacMarksEditorViewController::setupMarkTimeFormatter() {
    if (!m_proxy || !m_markTimeFormatter)
        return;
    // Type and loop time are copied on the calling thread and handed to the main queue, where the
    // formatter is changed. The page is held weakly, because it may be gone before the block runs.
    const bool loop = m_proxy->audioMarkType() == CVNAudioMarkTypeLoop;
    const double loopTime = m_proxy->loopTime();
    const std::weak_ptr<MacMarksEditorViewController> weak = me();
    platform::DispatchQueue::main()->async([weak, loop, loopTime] {
        const auto page = weak.lock();
        if (!page)
            return;
        const auto c = page->controller();
        // A loop's mark may not lie behind the loop's end: an end at 30 gives {0, 30}. Other marks
        // may lie anywhere up to the media duration.
        const double x = loop ? loopTime : (c ? c->mediaItemDuration() : 0);
        page->m_markTimeFormatter->setRange(ordered(0, x));
    });
}

// ----- labels

void MacMarksEditorViewController::comboBoxSelectionDidChange(const QString& label) {
    if (!m_proxy)
        return;
    // Both stay empty if no preset has this label, so such a choice also clears the row's short
    // label and colour name.
    QString shortLabel, colorName;
    const auto store = cvnMediaController();
    if (const auto config = store ? store->configData() : nullptr)
        cvnPerformBlockAndWait(config, [&] {
            for (const auto& preset : config->audioMarkLabels())
                if (preset->label() == label) {
                    shortLabel = preset->shortLabel();
                    colorName = preset->colorName();
                    break;
                }
        });
    m_proxy->setValueForKey(label, QStringLiteral("label"));
    m_proxy->setValueForKey(shortLabel, QStringLiteral("shortLabel"));
    m_proxy->setValueForKey(colorName, QStringLiteral("colorName"));
}

void MacMarksEditorViewController::setupPlaceholders() {
    // Selecting a row calls this even before the view has been built.
    if (!m_shortLabelTextField)
        return;
    QString placeholder;
    // The mark is asked inside its own perform block, and the call waits for the answer. Without a
    // row or a mark the placeholder is cleared.
    if (const auto mark = m_proxy ? m_proxy->audioMark() : nullptr)
        cvnPerformBlockAndWait(mark, [&] { placeholder = mark->audioMarkShortLabelForLabel(QString()); });
    m_shortLabelTextField->setPlaceholderText(placeholder);
}

bool MacMarksEditorViewController::cvnResponderShouldResignFirstResponder(QWidget* responder) {
    // Leaving the short label field brings its placeholder up to date. The answer is true for each
    // widget, so this page does not hold on to the focus.
    if (responder == m_shortLabelTextField)
        setupPlaceholders();
    return true;
}

void MacMarksEditorViewController::setLabelAsFirstResponder() {
    // With the label section hidden, the box is not visible and the focus stays where it is.
    if (m_labelComboBox && m_labelComboBox->isVisible())
        m_labelComboBox->setFocus(Qt::OtherFocusReason);
}
