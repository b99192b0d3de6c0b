/*
 * Presents one audio mark, or one set of Morphcue starting parameters, as an observable row whose
 * values are read and written by key. The static creators build a row, run
 * setupCVNAudioMarkProxy() and then bind the record; the order matters because binding fills cells
 * that the setup creates. Changes in a bound mark arrive by observation and pass through
 * doSetValue() into m_values, while edits through setValueForKey() go to the mark and come back
 * the same way. A parameter row has no such mirror and keeps its label and time itself. Pan modes
 * and record changes rebuild the summary cells.
 */
#include "ui/marks/CVNAudioMarkProxy.h"

#include "model/CVNAudioMark.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNPlaybackParams.h"
#include "platform/foundation/KeyValueChange.h"
#include "platform/foundation/LocalizedString.h"
#include "playback/AudioPlaybackController.h"
#include "ui/marks/CVNTimeIntervalFormatter.h"
#include "ui/toolkit/CVNDrawing.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNStringEnhancements.h"

#include <QImage>
#include <cmath>

using platform::ObjectPtr;

namespace {

// Largest difference at which isAtSamePosition() still treats two times as one; compare()
// deliberately does not use it.
constexpr double kSamePositionTolerance = 0.0001;
constexpr uint64_t kNew = platform::KeyValueObservingOptionNew;
// The initial option makes the observer run once at registration with the current value, so the
// row is filled without a separate read. Observers registered with plain kNew, or with 0, need
// their starting state set by hand.
constexpr uint64_t kNewAndInitial = platform::KeyValueObservingOptionNew | platform::KeyValueObservingOptionInitial;

const QString kAudioMarkType = QStringLiteral("audioMarkType");
const QString kAudioMarkLabel = QStringLiteral("audioMarkLabel");
const QString kLabel = QStringLiteral("label");
const QString kTextNote = QStringLiteral("textNote");
const QString kMorphcueImageName = QStringLiteral("icon_marks_morphcue");

QString initialValuesTitle() {
    return platform::localizedString(QStringLiteral("Morphcue Initial Values"), QStringLiteral("Localizable"),
                                     QStringLiteral("Morphcue Initial Values"));
}

// Gives an invalid variant for null input and for a null trim result, which the callers turn into
// removal of the key instead of storing a blank value.
QVariant trimmedOrNone(const QVariant& value) {
    if (platform::isNilOrNull(value))
        return {};
    const QString trimmed = CVNString::stringByTrimmingWhiteSpace(value.toString());
    return trimmed.isNull() ? QVariant() : QVariant(trimmed);
}

// Folds the platform's null object and an invalid variant into one form, so later code needs to
// test only isValid().
QVariant noneForNull(const QVariant& value) {
    return platform::isNilOrNull(value) ? QVariant() : value;
}

// Yields a null pointer when the variant holds no object or one of another class, so callers must
// test the result.
template <class T> std::shared_ptr<T> objectOf(const QVariant& value) {
    return std::dynamic_pointer_cast<T>(value.value<ObjectPtr>());
}

// Three-way result for sorting: 1.0 against 2.0 gives -1, equal values give 0.
int compareDoubles(double a, double b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

} // namespace

// ----- keys

const platform::ClassInfo& CVNAudioMarkProxy::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("CVNAudioMarkProxy"), &platform::Object::staticClassInfo());
    return info;
}

// These keys can be edited through setValueForKey(), and doSetValue() uses the same list to decide
// which incoming values need the trimming and icon steps.
const QStringList& CVNAudioMarkProxy::modifiableKeys() {
    static const QStringList keys = {
        kAudioMarkType,
        kAudioMarkLabel,
        kLabel,
        "shortLabel",
        "colorName",
        "time",
        "loopTime",
        kTextNote,
        "delayTime",
        "changePeriod",
        "changeFlags",
        "changeFlagFileGain",
        "changeFlagFilePan",
        "changeFlagLineGain",
        "changeFlagLinePan",
        "changeFlagTempo",
        "changeFlagPitch",
        "changeIncremental",
        "changeIncrementalTempo",
        "changeIncrementalPitch",
    };
    return keys;
}

// Keys copied from a bound mark. They are the modifiable keys plus sortedIndex,
// audioMarkShortLabel and audioMarkLongLabel, which the mark supplies but setValueForKey()
// refuses.
const QStringList& CVNAudioMarkProxy::mirroredKeys() {
    static const QStringList keys = {
        "sortedIndex",
        kAudioMarkType,
        kAudioMarkLabel,
        kLabel,
        "shortLabel",
        "audioMarkShortLabel",
        "time",
        "loopTime",
        kTextNote,
        "colorName",
        "delayTime",
        "changePeriod",
        "changeFlags",
        "changeFlagFileGain",
        "changeFlagFilePan",
        "changeFlagLineGain",
        "changeFlagLinePan",
        "changeFlagTempo",
        "changeFlagPitch",
        "changeIncremental",
        "changeIncrementalTempo",
        "changeIncrementalPitch",
        "audioMarkLongLabel",
    };
    return keys;
}

// ----- creation

CVNAudioMarkProxy::CVNAudioMarkProxy(const ControllerPtr& controller)
    : m_playbackController(controller ? controller : AudioPlaybackController::sharedAudioPlaybackController()),
      m_kvoManager(CVNKVOManager::kvoManager()) {}

// The observed controller, mark and parameters can outlive the row, so their observers have to go
// with it.
CVNAudioMarkProxy::~CVNAudioMarkProxy() {
    m_kvoManager->removeAllKvos();
}

// Setup cannot happen in the constructor: registering observers calls shared_from_this(), which
// works only once a shared_ptr owns the row.
CVNAudioMarkProxy::Ptr CVNAudioMarkProxy::proxyForAudioMark(const MarkPtr& mark, const ControllerPtr& controller) {
    auto row = std::make_shared<CVNAudioMarkProxy>(controller);
    row->setupCVNAudioMarkProxy();
    row->setAudioMark(mark);
    return row;
}

CVNAudioMarkProxy::Ptr CVNAudioMarkProxy::proxyForMorphcueParams(const ParamsPtr& params,
                                                                 const ControllerPtr& controller) {
    auto row = std::make_shared<CVNAudioMarkProxy>(controller);
    row->setupCVNAudioMarkProxy();
    row->setMorphcueParams(params);
    return row;
}

// Builds the row list in the order of the given marks, with the parameter row first if there is
// one. A row already showing the same record is reused, so its object identity and state survive a
// rebuild. Rows whose record is gone are simply not carried over.
QVariantList CVNAudioMarkProxy::proxyArrayForMorphcueParams(const ParamsPtr& params,
                                                            const QVariantList& sortedAudioMarks,
                                                            const QVariantList& currentProxyArray,
                                                            const ControllerPtr& controller) {
    QVariantList rows;
    rows.reserve(sortedAudioMarks.size() + 1);
    // Indexed by the address of the record, not by its contents; unbound rows have no record and
    // are left out.
    QHash<const platform::Object*, Ptr> current;
    for (const QVariant& entry : currentProxyArray)
        if (const auto row = objectOf<CVNAudioMarkProxy>(entry))
            if (const platform::Object* record = row->recordIdentity())
                current.insert(record, row);
    auto append = [&rows](const Ptr& row) { rows.append(QVariant::fromValue(ObjectPtr(row))); };
    if (params) {
        const Ptr reused = current.value(params.get());
        append(reused ? reused : proxyForMorphcueParams(params, controller));
    }
    // Entries that are not marks are skipped, so the result can be shorter than the space
    // reserved.
    for (const QVariant& entry : sortedAudioMarks) {
        const auto mark = objectOf<CVNAudioMark>(entry);
        if (!mark)
            continue;
        const Ptr reused = current.value(mark.get());
        append(reused ? reused : proxyForAudioMark(mark, controller));
    }
    return rows;
}

// Hands the playback controller a function for building rows, so the controller can request them
// without constructing this class itself.
void CVNAudioMarkProxy::installAsRowBuilder() {
    AudioPlaybackController::setAudioMarkProxyArrayBuilder(
        [](const ParamsPtr& params, const QVariantList& marks, const QVariantList& current) {
            return proxyArrayForMorphcueParams(params, marks, current);
        });
}

// Must run once per row, before a record is bound. A second call would append another set of cells
// and register the controller observers again.
void CVNAudioMarkProxy::setupCVNAudioMarkProxy() {
    m_timeFormatter = std::make_unique<CVNTimeIntervalFormatter>();
    m_timeFormatter->setPrecision(uint64_t(1));
    // The cells come before the controller check, so a row without a controller still has a
    // working summary.
    for (int i = 0; i < kMorphcueCellCount; ++i)
        m_cells.append(std::make_shared<CVNNameValue>());
    const ControllerPtr controller = playbackController();
    if (!controller)
        return;
    const ObjectPtr self = shared_from_this();
    using K = platform::KeyValueChange;
    // The observers receive the row as an argument instead of capturing it, so the callbacks add
    // no reference that would keep it alive.
    m_kvoManager->addKvoWithObject(
        controller, self, QStringList{"mediaPanMode", "inputPanMode"}, kNew,
        [](const ObjectPtr& observer, const QString& keyPath, const ObjectPtr&, const K& change) {
            if (const auto row = std::dynamic_pointer_cast<CVNAudioMarkProxy>(observer))
                row->setPanMode(keyPath == QLatin1String("inputPanMode"), change.newValue);
        });
    m_kvoManager->addKvoWithObject(controller, self, QStringLiteral("audioMarkUpNext"), kNewAndInitial,
                                   [](const ObjectPtr& observer, const QString&, const ObjectPtr&, const K& change) {
                                       const auto row = std::dynamic_pointer_cast<CVNAudioMarkProxy>(observer);
                                       if (!row)
                                           return;
                                       const auto mark = objectOf<CVNAudioMark>(change.newValue);
                                       // The null test comes first because a parameter row has a
                                       // null m_audioMark, which would otherwise match when no
                                       // mark is up next.
                                       const bool upNext = mark && mark == row->m_audioMark;
                                       if (upNext != row->m_isUpNext) {
                                           row->willChangeValueForKey(QStringLiteral("isUpNext"));
                                           row->m_isUpNext = upNext;
                                           row->didChangeValueForKey(QStringLiteral("isUpNext"));
                                       }
                                   });
    m_kvoManager->addKvoWithObject(controller, self, QStringLiteral("markSelectionMode"), kNewAndInitial,
                                   [](const ObjectPtr& observer, const QString&, const ObjectPtr&, const K& change) {
                                       const auto row = std::dynamic_pointer_cast<CVNAudioMarkProxy>(observer);
                                       if (!row)
                                           return;
                                       row->willChangeValueForKey(QStringLiteral("markSelectionMode"));
                                       row->m_markSelectionMode =
                                           platform::isNilOrNull(change.newValue) ? 0 : change.newValue.toULongLong();
                                       row->didChangeValueForKey(QStringLiteral("markSelectionMode"));
                                   });
    // Registered without values: the change is only a signal, and setupSecondarySelection() reads
    // the whole state from the controller again, since the result depends on all three keys
    // together.
    m_kvoManager->addKvoWithObject(
        controller, self,
        QStringList{"audioMarkSecondarySelect", "audioMarkSecondarySelectHide", "audioMarkSelectedByUser"}, 0,
        [](const ObjectPtr& observer, const QString&, const ObjectPtr&, const K&) {
            if (const auto row = std::dynamic_pointer_cast<CVNAudioMarkProxy>(observer))
                row->setupSecondarySelection();
        });
    // The pan mode observers report later changes only, so the starting modes are read here. The
    // members are set directly because no record is bound yet and there is no summary to rebuild.
    m_mediaPanMode = controller->mediaPanMode();
    m_inputPanMode = controller->inputPanMode();
}

// One routine serves both modes; a null value counts as mode 0, and an unchanged mode causes
// neither a notification nor a rebuild.
void CVNAudioMarkProxy::setPanMode(bool input, const QVariant& value) {
    const int mode = platform::isNilOrNull(value) ? 0 : value.toInt();
    int& stored = input ? m_inputPanMode : m_mediaPanMode;
    if (mode == stored)
        return;
    const QString key = input ? QStringLiteral("inputPanMode") : QStringLiteral("mediaPanMode");
    willChangeValueForKey(key);
    stored = mode;
    didChangeValueForKey(key);
    // The summary text takes both pan modes and the pan cell uses the media mode, so either change
    // makes the summary stale.
    setupMorphcueChanges();
}

// ----- binding

void CVNAudioMarkProxy::setAudioMark(const MarkPtr& mark) {
    if (mark == m_audioMark)
        return;
    // Without this the previous mark would go on writing its values into a row that now shows
    // another one.
    if (m_audioMark)
        m_kvoManager->removeAllKvosForObject(m_audioMark.get());
    willChangeValueForKey(QStringLiteral("audioMark"));
    // Has to be set before the observers are added: their initial reports arrive during
    // registration, and the one for audioMarkType calls setupIcon(), which picks the mark icon
    // only if m_audioMark is set.
    m_audioMark = mark;
    didChangeValueForKey(QStringLiteral("audioMark"));
    if (!mark)
        return;
    const ObjectPtr self = shared_from_this();
    using K = platform::KeyValueChange;
    // The initial reports copy the current value of each mirrored key into m_values, so the row is
    // complete when this call returns.
    m_kvoManager->addKvoWithObject(
        mark, self, mirroredKeys(), kNewAndInitial,
        [](const ObjectPtr& observer, const QString& keyPath, const ObjectPtr&, const K& change) {
            if (const auto row = std::dynamic_pointer_cast<CVNAudioMarkProxy>(observer))
                row->doSetValue(noneForNull(change.newValue), keyPath);
        });
    // These keys feed the summary. Several are nested under changePlaybackParams, so editing a
    // parameter of the mark rebuilds the cells even though no mirrored key changed.
    m_kvoManager->addKvoWithObject(
        mark, self,
        QStringList{"changeFlags", "changeIncremental", "changePeriod", "delayTime", "loopRepeatCount",
                    "changePlaybackParams.tempo", "changePlaybackParams.pitch", "changePlaybackParams.fileGain",
                    "changePlaybackParams.filePan", "changePlaybackParams.lineGain", "changePlaybackParams.linePan"},
        0, [](const ObjectPtr& observer, const QString&, const ObjectPtr&, const K&) {
            if (const auto row = std::dynamic_pointer_cast<CVNAudioMarkProxy>(observer))
                row->setupMorphcueChanges();
        });
    // The summary observer above has no initial report, so the first summary is built here. The
    // secondary selection likewise depends on the mark that has just been bound.
    setupMorphcueChanges();
    setupSecondarySelection();
    store(QStringLiteral("editable"), false);
}

void CVNAudioMarkProxy::setMorphcueParams(const ParamsPtr& params) {
    if (params == m_morphcueParams)
        return;
    // Stops the old parameters from triggering rebuilds of a row that no longer shows them.
    if (m_morphcueParams)
        m_kvoManager->removeAllKvosForObject(m_morphcueParams.get());
    willChangeValueForKey(QStringLiteral("morphcueParams"));
    m_morphcueParams = params;
    didChangeValueForKey(QStringLiteral("morphcueParams"));
    if (!params)
        return;
    // Only the summary follows the parameters; label, time and type are not mirrored but written
    // once below.
    m_kvoManager->addKvoWithObject(
        params, shared_from_this(),
        QStringList{"tempo", "pitch", "fileGain", "filePan", "lineGain", "linePan",
                    "morphcueMILD.morphcueChangedParamFlags"},
        0, [](const ObjectPtr& observer, const QString&, const ObjectPtr&, const platform::KeyValueChange&) {
            if (const auto row = std::dynamic_pointer_cast<CVNAudioMarkProxy>(observer))
                row->setupMorphcueChanges();
        });
    setupMorphcueChanges();
    store(QStringLiteral("editable"), false);
    // Index 0 and time 0 put this row at the start of the list. Against a mark of type 1 at time
    // 0, compare() finds equal times, then type 0 against 1, and still returns -1.
    store(QStringLiteral("sortedIndex"), 0);
    setupIcon();
    const QString title = initialValuesTitle();
    store(kAudioMarkLabel, title);
    store(kLabel, title);
    store(QStringLiteral("audioMarkLongLabel"), title);
    store(QStringLiteral("shortLabel"), m_values.value(QStringLiteral("audioMarkShortLabel")));
    store(QStringLiteral("time"), 0.0);
    // An invalid value removes the key, so loopTime() and audioMarkType() read as 0 for this row.
    store(QStringLiteral("loopTime"), {});
    store(kTextNote, {});
    store(kAudioMarkType, {});
    setupIcon();
}

// The address by which proxyArrayForMorphcueParams() recognises a row to reuse. A mark takes
// precedence over parameters, and an unbound row gives null.
const platform::Object* CVNAudioMarkProxy::recordIdentity() const {
    if (m_audioMark)
        return m_audioMark.get();
    return m_morphcueParams.get();
}

// ----- values

void CVNAudioMarkProxy::store(const QString& key, const QVariant& value) {
    // The editable flag lives in its own member because valueForKey() answers this key from that
    // member and would not look in m_values.
    if (key == QLatin1String("editable")) {
        willChangeValueForKey(key);
        m_editable = value.toBool();
        didChangeValueForKey(key);
        return;
    }
    willChangeValueForKey(key);
    // An invalid value is never stored; the key is removed instead, so a missing entry and "no
    // value" are the same thing to readers.
    if (value.isValid())
        m_values.insert(key, value);
    else
        m_values.remove(key);
    didChangeValueForKey(key);
}

// The way in for values reported by the mark. It changes only the row and never writes back to the
// mark, which keeps a report from starting another round of writes.
void CVNAudioMarkProxy::doSetValue(const QVariant& value, const QString& key) {
    if (!modifiableKeys().contains(key)) {
        store(key, value);
        return;
    }
    willChangeValueForKey(key);
    // Only the label and the text note are trimmed here; other values are kept exactly as the mark
    // reports them.
    const QVariant stored = key == kLabel || key == kTextNote ? trimmedOrNone(value) : value;
    if (stored.isValid())
        m_values.insert(key, stored);
    else
        m_values.remove(key);
    // The icon is derived from the type in m_values, so this must follow the insert. Running it
    // before the closing notification means that observers of the type already find the matching
    // icon.
    if (key == kAudioMarkType)
        setupIcon();
    didChangeValueForKey(key);
}

// The way in for edits. It returns false for keys that cannot be set, such as isUpNext. For a mark
// row, true means only that the write was handed over, not that the mark accepted the value.
bool CVNAudioMarkProxy::setValueForKey(const QVariant& value, const QString& key) {
    if (!modifiableKeys().contains(key)) {
        if (key == QLatin1String("hasSecondarySelection")) {
            setHasSecondarySelection(value.toBool());
            return true;
        }
        if (key == QLatin1String("editable")) {
            store(key, value);
            return true;
        }
        return false;
    }
    const QVariant given = noneForNull(value);
    if (m_audioMark) {
        // The row changes only when the mark reports its own change back.
        const QString target = key == kAudioMarkLabel ? kLabel : key;
        // A null from the editor has become an invalid variant by now, so clearing a field reaches
        // the mark as "no value". The label that the mark shows is edited through its plain label
        // key.
        const QVariant written = key == kTextNote ? trimmedOrNone(given) : given;
        // The block holds the mark weakly, so a pending edit does not keep a mark alive; if it is
        // gone by then, the edit is dropped.
        const std::weak_ptr<CVNAudioMark> weak = m_audioMark;
        cvnPerformBlock(m_audioMark, [weak, target, written] {
            if (const auto mark = weak.lock())
                mark->setValueForKey(written, target);
        });
        return true;
    }
    // Without a mark there is nothing to report the change back, so the row stores the value
    // itself and sends the notifications.
    willChangeValueForKey(key);
    if (given.isValid())
        m_values.insert(key, given);
    else
        m_values.remove(key);
    if (key == kAudioMarkType)
        setupIcon();
    didChangeValueForKey(key);
    return true;
}

QVariant CVNAudioMarkProxy::valueForKey(const QString& key) const {
    // Keys backed by members or methods. They are looked up before m_values, so an entry stored
    // under one of these names would never be returned.
    static const QHash<QString, std::function<QVariant(const CVNAudioMarkProxy&)>> computed = {
        {"prependTextForMarkTime", [](const CVNAudioMarkProxy& r) { return QVariant(r.prependTextForMarkTime()); }},
        {"prependTextForLoopTime", [](const CVNAudioMarkProxy& r) { return QVariant(r.prependTextForLoopTime()); }},
        {"changePlaybackParams",
         [](const CVNAudioMarkProxy& r) { return QVariant::fromValue(ObjectPtr(r.changePlaybackParams())); }},
        {"isUpNext", [](const CVNAudioMarkProxy& r) { return QVariant(r.m_isUpNext); }},
        {"markSelectionMode", [](const CVNAudioMarkProxy& r) { return QVariant::fromValue(r.m_markSelectionMode); }},
        {"hasSecondarySelection", [](const CVNAudioMarkProxy& r) { return QVariant(r.m_hasSecondarySelection); }},
        {"morphcueRows", [](const CVNAudioMarkProxy& r) { return QVariant(r.m_morphcueRows); }},
        {"morphcueNameValues", [](const CVNAudioMarkProxy& r) { return QVariant(r.morphcueNameValues()); }},
        {"editable", [](const CVNAudioMarkProxy& r) { return QVariant(r.m_editable); }},
        {"audioMark", [](const CVNAudioMarkProxy& r) { return QVariant::fromValue(ObjectPtr(r.m_audioMark)); }},
        {"morphcueParams",
         [](const CVNAudioMarkProxy& r) { return QVariant::fromValue(ObjectPtr(r.m_morphcueParams)); }},
        {"playbackController",
         [](const CVNAudioMarkProxy& r) { return QVariant::fromValue(ObjectPtr(r.playbackController())); }},
        {"mediaPanMode", [](const CVNAudioMarkProxy& r) { return QVariant(r.m_mediaPanMode); }},
        {"inputPanMode", [](const CVNAudioMarkProxy& r) { return QVariant(r.m_inputPanMode); }},
        {"modifiableKeys", [](const CVNAudioMarkProxy&) { return QVariant(modifiableKeys()); }},
    };
    if (const auto it = computed.find(key); it != computed.end())
        return it.value()(*this);
    // Matches "morphcue" (8 characters) followed by a single digit: "morphcue3" gives cell 3,
    // while "morphcueRows" and "morphcueChanges" are too long to match. A digit past the last cell
    // gives a null object.
    if (key.startsWith(QLatin1String("morphcue")) && key.size() == 9 && key.at(8).isDigit())
        return QVariant::fromValue(ObjectPtr(morphcueNameValue(key.at(8).digitValue())));
    return m_values.value(key);
}

// A missing entry converts to 0, so these three getters cannot tell "not set" from zero.
double CVNAudioMarkProxy::time() const {
    return m_values.value(QStringLiteral("time")).toDouble();
}
double CVNAudioMarkProxy::loopTime() const {
    return m_values.value(QStringLiteral("loopTime")).toDouble();
}
int CVNAudioMarkProxy::audioMarkType() const {
    return m_values.value(kAudioMarkType).toInt();
}

// Type 1 is the type whose loop time also counts in compare(), so only such marks get the letters
// A and B before their two times; other rows get a null string.
QString CVNAudioMarkProxy::prependTextForMarkTime() const {
    return m_audioMark && audioMarkType() == 1 ? QStringLiteral("A") : QString();
}

QString CVNAudioMarkProxy::prependTextForLoopTime() const {
    return m_audioMark && audioMarkType() == 1 ? QStringLiteral("B") : QString();
}

CVNAudioMarkProxy::ParamsPtr CVNAudioMarkProxy::changePlaybackParams() const {
    ParamsPtr params;
    // The waiting form is required because the block writes to a local variable captured by
    // reference.
    if (m_audioMark)
        cvnPerformBlockAndWait(m_audioMark, [&] { params = m_audioMark->changePlaybackParams(); });
    return params;
}

// The bounds come from the list itself, so a row whose setup has not run returns null instead of
// reading past the end.
std::shared_ptr<CVNNameValue> CVNAudioMarkProxy::morphcueNameValue(int index) const {
    return index >= 0 && index < m_cells.size() ? m_cells.at(index) : nullptr;
}

QVariantList CVNAudioMarkProxy::morphcueNameValues() const {
    QVariantList list;
    for (const auto& cell : m_cells)
        list.append(QVariant::fromValue(ObjectPtr(cell)));
    return list;
}

void CVNAudioMarkProxy::setHasSecondarySelection(bool on) {
    if (on == m_hasSecondarySelection)
        return;
    willChangeValueForKey(QStringLiteral("hasSecondarySelection"));
    m_hasSecondarySelection = on;
    didChangeValueForKey(QStringLiteral("hasSecondarySelection"));
}

void CVNAudioMarkProxy::setupSecondarySelection() {
    const ControllerPtr controller = playbackController();
    bool on = false;
    // The highlight is ruled out while playback is stopped with automatic selection on. It is
    // possible during playback, or when automatic selection is off.
    if (m_audioMark && controller && !(!controller->isPlaying() && controller->autoSelectOnSecondaryMarkNavigation())) {
        const auto secondary = controller->audioMarkSecondarySelect();
        // The mark the user selected is not also shown as the secondary one: if both properties
        // name this mark, the result is off.
        if (secondary == m_audioMark)
            on = secondary != controller->audioMarkSelectedByUser() && !controller->audioMarkSecondarySelectHide();
    }
    setHasSecondarySelection(on);
}

// Rewrites the image, its name and the tooltip together so that they agree. Any row without a mark
// is given the Morphcue image and title.
void CVNAudioMarkProxy::setupIcon() {
    QString imageName;
    QVariant toolTip;
    if (m_audioMark) {
        const int type = audioMarkType();
        imageName = CVNAudioMark::imageNameForAudioMarkType(type);
        const QString description = CVNAudioMark::descriptionForAudioMarkType(type);
        // A type without a description removes the tooltip instead of leaving the one from the
        // previous type.
        toolTip = description.isNull() ? QVariant() : QVariant(description);
    } else {
        imageName = kMorphcueImageName;
        toolTip = initialValuesTitle();
    }
    store(QStringLiteral("iconForMark"), QVariant(CVNImageEnhancements::imageNamed(imageName)));
    store(QStringLiteral("imageName"), imageName);
    store(QStringLiteral("toolTip"), toolTip);
}

// ----- the Morphcue summary

void CVNAudioMarkProxy::clearMorphcueNameValuesFromIndex(int first, int end) {
    // The end is exclusive and both limits are clamped, so a range such as 4 to 4 or one past the
    // last cell does no harm.
    for (int i = std::max(0, first); i < std::min(end, int(kMorphcueCellCount)); ++i) {
        m_cells[i]->setName(QString());
        m_cells[i]->setValue(QVariant());
    }
}

void CVNAudioMarkProxy::setMorphcueName(const QString& name, const QVariant& value, int index) {
    if (index < 0 || index >= kMorphcueCellCount)
        return;
    // The colon is added here, so callers pass the bare name: "Delay" becomes "Delay:".
    m_cells[index]->setName(QStringLiteral("%1:").arg(name));
    m_cells[index]->setValue(value);
}

// Rebuilds the whole summary from the current record: the text, the cells and the row count. Cells
// 0 and 1 form the first column, 2 and 3 the second, and those from 4 on hold delay and period.
void CVNAudioMarkProxy::setupMorphcueChanges() {
    // No cells means setup has not run, and the code below indexes them directly.
    if (m_cells.isEmpty())
        return;
    QVariant changes;
    uint rows = 0;
    auto cell = [this](int type, int option, float value, bool incremental, int index) {
        setMorphcueName(CVNPlaybackParams::abbreviatedStringForParamType(type, option),
                        CVNPlaybackParams::stringForParamType(type, value, incremental, 0, 2, option), index);
    };
    // Columns 1 (tempo, pitch) and 2 (gain, pan) from a parameter set; the counts of filled cells.
    auto firstColumns = [&](const ParamsPtr& params, uint32_t flags, bool incTempo, bool incPitch) {
        // Filled cells are packed to the top of their column. With pitch changed but not tempo,
        // pitch goes into cell 0, cell 1 is cleared and the first count is 1.
        int next = 0;
        if (flags & CVNPlaybackParamFlagTempo)
            cell(CVNPlaybackParamTypeTempo, 0, params ? params->tempoAsFloat() : 0.0f, incTempo, next++);
        if (flags & CVNPlaybackParamFlagPitch)
            cell(1, 0, params ? params->pitchAsFloat() : 0.0f, incPitch, next++);
        // Cells are reused between rebuilds, so those not filled this time must be emptied or they
        // would show old values.
        clearMorphcueNameValuesFromIndex(next, 2);
        const uint first = uint(next);
        // The second column starts at cell 2 however many cells the first one used; the count
        // returned below subtracts this offset.
        next = 2;
        if (flags & CVNPlaybackParamFlagFileGain)
            cell(8, 0, params ? params->fileGainDbAsFloat() : 0.0f, false, next++);
        if (flags & CVNPlaybackParamFlagFilePan)
            cell(3, m_mediaPanMode, params ? params->filePanAsFloat() : 0.0f, false, next++);
        clearMorphcueNameValuesFromIndex(next, 4);
        return std::pair<uint, uint>(first, uint(next - 2));
    };

    if (m_audioMark) {
        const MarkPtr mark = m_audioMark;
        // The call has to wait, because the block fills the locals rows and changes, which are
        // used after it returns.
        cvnPerformBlockAndWait(mark, [&] {
            const QString text = mark->optionsAsStringWithFilePanMode(m_mediaPanMode, m_inputPanMode);
            changes = text.isEmpty() ? QVariant() : QVariant(text);
            const uint32_t flags = mark->changeFlagsAsBits();
            const auto [first, second] =
                firstColumns(mark->changePlaybackParams(), flags,
                             mark->flagMirror(QStringLiteral("changeIncremental"), CVNPlaybackParamFlagTempo),
                             mark->flagMirror(QStringLiteral("changeIncremental"), CVNPlaybackParamFlagPitch));
            int next = 4;
            if (mark->delayTimeAsInterval() > 0)
                setMorphcueName(platform::localizedString(QStringLiteral("Delay")),
                                m_timeFormatter->stringForObjectValue(mark->delayTime()), next++);
            // A period is listed only along with at least one changed parameter; with no flags
            // set, its cell is cleared even if the mark has a period.
            if (flags != 0 && mark->changePeriodAsInterval() > 0)
                setMorphcueName(platform::localizedString(QStringLiteral("Period")),
                                m_timeFormatter->stringForObjectValue(mark->changePeriod()), next++);
            clearMorphcueNameValuesFromIndex(next, kMorphcueCellCount);
            // The height is that of the tallest column: tempo and pitch, file gain, and a delay
            // give counts of 2, 1 and 1, so 2 rows.
            rows = std::max({first, second, uint(next - 4)});
        });
    } else if (m_morphcueParams) {
        const ParamsPtr params = m_morphcueParams;
        cvnPerformBlockAndWait(params, [&] {
            const auto song = objectOf<CVNMediaItemLocalData>(params->valueForKey(QStringLiteral("morphcueMILD")));
            // Without the song's data there are no flags, so the parameters count as unchanged and
            // the message below appears.
            const uint32_t flags = song ? song->morphcueChangedParamFlagsAsBits() : 0;
            const QString text = params->paramsAsStringWithParams(flags, 0, m_mediaPanMode, m_inputPanMode);
            changes = text.isEmpty() ? QVariant() : QVariant(text);
            const auto [first, second] = firstColumns(params, flags, false, false);
            clearMorphcueNameValuesFromIndex(4, kMorphcueCellCount);
            rows = std::max(first, second);
            // An empty summary still takes one row for its message. The name is set directly on
            // the cell because setMorphcueName() would add a colon.
            if (rows == 0) {
                m_cells[0]->setName(platform::localizedString(QStringLiteral("No changes.")));
                rows = 1;
            }
        });
    } else {
        return;
    }
    // Observers of the row count hear of it only when the number really changes, while the text
    // below is stored and announced at every rebuild.
    if (rows != m_morphcueRows) {
        willChangeValueForKey(QStringLiteral("morphcueRows"));
        m_morphcueRows = rows;
        didChangeValueForKey(QStringLiteral("morphcueRows"));
    }
    store(QStringLiteral("morphcueChanges"), changes);
}

// ----- order and identity

int CVNAudioMarkProxy::compare(const CVNAudioMarkProxy& other) const {
    // Exact values: a tolerance here would make the order intransitive, which sorting cannot take.
    if (const int byTime = compareDoubles(time(), other.time()))
        return byTime;
    // Reached only for exactly equal times; the lower type number then comes first.
    if (const int byType = compareDoubles(audioMarkType(), other.audioMarkType()))
        return byType;
    // The loop time breaks a tie only between two marks of type 1; for others it has no say and
    // they compare as equal.
    if (audioMarkType() == 1 && other.audioMarkType() == 1)
        return compareDoubles(loopTime(), other.loopTime());
    return 0;
}

// Unlike compare(), this allows a small difference: times 1.0 and 1.00005 are the same position
// here, yet compare() orders them. Different types at the same time also count as the same
// position.
bool CVNAudioMarkProxy::isAtSamePosition(const CVNAudioMarkProxy& other) const {
    if (std::abs(time() - other.time()) > kSamePositionTolerance)
        return false;
    // Two loops must also agree in their loop time: equal starts with loop times of 5 and 6 are
    // different positions.
    if (audioMarkType() == 1 && other.audioMarkType() == 1)
        return std::abs(loopTime() - other.loopTime()) <= kSamePositionTolerance;
    return true;
}

// Accepts another row, a bare mark or bare parameters, so a list of rows can be searched with the
// record itself. Rows are equal when they show the same record objects, whatever their stored
// values; null or another class gives false.
bool CVNAudioMarkProxy::isEqual(const ObjectPtr& other) const {
    if (const auto row = std::dynamic_pointer_cast<CVNAudioMarkProxy>(other))
        return row->m_audioMark == m_audioMark && row->m_morphcueParams == m_morphcueParams;
    if (const auto mark = std::dynamic_pointer_cast<CVNAudioMark>(other))
        return m_audioMark == mark;
    if (const auto params = std::dynamic_pointer_cast<CVNPlaybackParams>(other))
        return m_morphcueParams == params;
    return false;
}
