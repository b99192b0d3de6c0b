/*
 * Adapts the number formatter to a single playback parameter. Setting the key drives the rest: it
 * selects the type, the type selects the units, and the default for empty entries is attached to
 * the same key in the controller's default parameters. The blocks installed in the constructor
 * read the current settings on each call, so a later change of style or option needs no new
 * blocks. The concrete classes at the end pick their key in setup(), which each starts from its
 * own constructor, where the virtual call reaches its override.
 */
#include "ui/marks/CVNPlaybackParamNumberFormatter.h"

#include "model/CVNPlaybackParams.h"
#include "platform/foundation/KeyValueChange.h"
#include "playback/AudioPlaybackController.h"

CVNPlaybackParamNumberFormatter::CVNPlaybackParamNumberFormatter(std::shared_ptr<AudioPlaybackController> controller,
                                                                 QObject* parent)
    : CVNNumberFormatter(parent), m_controller(controller), m_hasController(controller != nullptr) {
    auto set = [this](QObject*, const QString& key, const QVariant& value) {
        if (platform::isNilOrNull(value))
            setNilValueForKey(key);
        else
            setValueForKey(value, key);
    };
    // A second manager for the keys this class adds; the base keeps its own for the range, default
    // and units.
    m_paramBindingManager = CVNBindingManager::bindingManagerForParent(
        this, {"incremental", "controlNameStyle", "parameterKey", "manualValueDefault", "option"}, {}, set);
    // The blocks hold the formatter weakly through the QObject guard: they go with it.
    setStringForValueBlock([this](const QVariant& number) {
        return CVNPlaybackParams::stringForParamType(m_parameter, number.toFloat(), m_incremental, m_controlNameStyle,
                                                     1, m_option);
    });
    // Passes 0 where the display text passes the control name style, so that style has no
    // influence on the text being edited.
    setEditingStringForValueBlock([this](const QVariant& number) {
        return CVNPlaybackParams::stringForParamType(m_parameter, number.toFloat(), m_incremental, 0, 0, m_option);
    });
    // Runs as the last step of getObjectValue, after the base's own range check. The local shared
    // pointer keeps the controller alive during the conversion, and get() yields null when there
    // is none.
    setValueForDoubleBlock([this](double value) {
        const auto controller = playbackController();
        const float converted =
            CVNPlaybackParams::convertAndClampValue(float(value), m_parameter, m_incremental, controller.get());
        return QVariant(double(converted));
    });
}

CVNPlaybackParamNumberFormatter::~CVNPlaybackParamNumberFormatter() {
    // Cuts this class's bindings before its members go; the base destructor then does the same for
    // its own manager.
    m_paramBindingManager->unbindAll();
}

std::shared_ptr<AudioPlaybackController> CVNPlaybackParamNumberFormatter::playbackController() const {
    // The flag tells a controller that was given and has since gone from one that was never given,
    // which an empty weak pointer cannot. In the first case the result is null, not the shared
    // controller.
    if (m_hasController)
        return m_controller.lock();
    return AudioPlaybackController::sharedAudioPlaybackController();
}

void CVNPlaybackParamNumberFormatter::setParameterKey(const QString& key) {
    // Qt treats a null and an empty QString as equal, so nullness is compared separately and a
    // change from one to the other still goes through.
    if (key == m_parameterKey && key.isNull() == m_parameterKey.isNull())
        return;
    // Stored first, because setupValueDefaultBinding reads the member. That call is virtual, so a
    // tempo formatter starts its observation here instead of a binding.
    m_parameterKey = key;
    setParameter(CVNPlaybackParams::playbackParamTypeForKey(key));
    setupValueDefaultBinding();
}

void CVNPlaybackParamNumberFormatter::setParameter(int type) {
    m_parameter = type;
    // The units text is looked up at this moment with the option then in force.
    setUnitsString(CVNPlaybackParams::unitsForParamType(type, 1, m_option));
}

void CVNPlaybackParamNumberFormatter::setManualValueDefault(bool on) {
    if (on == m_manualValueDefault)
        return;
    m_manualValueDefault = on;
    setupValueDefaultBinding();
}

// Called again whenever the key or the manual switch changes. The default is followed only with a
// non-empty key, no manual default and an available parameter set; otherwise the binding is
// released.
void CVNPlaybackParamNumberFormatter::setupValueDefaultBinding() {
    const auto controller = playbackController();
    const auto defaults = controller ? controller->defaultPlaybackParams() : nullptr;
    // The base version is named explicitly to go straight to the manager that owns "valueDefault",
    // past the override that asks this class's manager first.
    if (!m_parameterKey.isEmpty() && !m_manualValueDefault && defaults)
        CVNNumberFormatter::bind(QStringLiteral("valueDefault"), defaults, m_parameterKey);
    else
        CVNNumberFormatter::unbind(QStringLiteral("valueDefault"));
}

bool CVNPlaybackParamNumberFormatter::bind(const QString& binding, const platform::ObjectPtr& object,
                                           const QString& keyPath, const QVariantMap& options) {
    // The base is asked only if this class's manager returns false.
    return m_paramBindingManager->bind(binding, object, keyPath, options) ||
           CVNNumberFormatter::bind(binding, object, keyPath, options);
}

bool CVNPlaybackParamNumberFormatter::unbind(const QString& binding) {
    return m_paramBindingManager->unbind(binding) || CVNNumberFormatter::unbind(binding);
}

QVariantMap CVNPlaybackParamNumberFormatter::infoForBinding(const QString& binding) const {
    // A returned map carries no success flag to chain on, as bind and unbind do, so the key list
    // decides which manager answers.
    if (m_paramBindingManager->bindingKeys().contains(binding))
        return m_paramBindingManager->infoForBinding(binding);
    return CVNNumberFormatter::infoForBinding(binding);
}

QStringList CVNPlaybackParamNumberFormatter::exposedBindings() const {
    const QStringList base = CVNNumberFormatter::exposedBindings();
    return m_paramBindingManager->exposedBindingsWithSuperBindings(&base);
}

// Goes through the full setters, so a bound "parameterKey" also renews the units and the default.
void CVNPlaybackParamNumberFormatter::setValueForKey(const QVariant& value, const QString& key) {
    if (key == QLatin1String("incremental"))
        setIncremental(value.toBool());
    else if (key == QLatin1String("controlNameStyle"))
        setControlNameStyle(value.toInt());
    else if (key == QLatin1String("parameterKey"))
        setParameterKey(value.toString());
    else if (key == QLatin1String("manualValueDefault"))
        setManualValueDefault(value.toBool());
    else if (key == QLatin1String("option"))
        setOption(value.toInt());
    else
        CVNNumberFormatter::setValueForKey(value, key);
}

// Null restores the members' initial values, such as style 1 and option 0. "parameterKey" has no
// branch here or in the base, so a null leaves the current key in place.
void CVNPlaybackParamNumberFormatter::setNilValueForKey(const QString& key) {
    if (key == QLatin1String("incremental"))
        setIncremental(false);
    else if (key == QLatin1String("controlNameStyle"))
        setControlNameStyle(1);
    else if (key == QLatin1String("manualValueDefault"))
        setManualValueDefault(false);
    else if (key == QLatin1String("option"))
        setOption(0);
    else
        CVNNumberFormatter::setNilValueForKey(key);
}

// ----- the four parameters

CVNTempoFormatter::CVNTempoFormatter(std::shared_ptr<AudioPlaybackController> controller, QObject* parent)
    : CVNPlaybackParamNumberFormatter(std::move(controller), parent),
      m_observerToken(std::make_shared<platform::Object>()) {
    runSetup();
}

CVNTempoFormatter::~CVNTempoFormatter() {
    // The callback's QPointer is cleared only in ~QObject, after this class's members are
    // destroyed, so the observation has to end here.
    if (m_valueDefaultKvo)
        m_valueDefaultKvo->removeObservation();
}

void CVNTempoFormatter::setup() {
    setParameterKey(CVNPlaybackParams::keyFromPlaybackParamType(0));
}

// Replaces the base's binding with an observation, because the raw tempo change must be converted
// to a factor before it becomes the default.
void CVNTempoFormatter::setupValueDefaultBinding() {
    if (!m_observerToken)
        return; // still being built: setup runs again from the constructor
    // Drops the earlier observation first, so that repeated calls never leave two of them writing
    // the default.
    if (m_valueDefaultKvo) {
        m_valueDefaultKvo->removeObservation();
        m_valueDefaultKvo.reset();
    }
    const auto controller = playbackController();
    const auto defaults = controller ? controller->defaultPlaybackParams() : nullptr;
    // Returning here leaves the last default value in place; only the following stops.
    if (parameterKey().isEmpty() || manualValueDefault() || !defaults)
        return;
    QPointer<CVNTempoFormatter> guard(this);
    // The initial option asks for the current value as well as later changes, so the default need
    // not wait for the first change.
    m_valueDefaultKvo = CVNKeyValueObserver::addKvoWithObject(
        defaults, m_observerToken, QStringLiteral("tempo"),
        platform::KeyValueObservingOptionNew | platform::KeyValueObservingOptionInitial,
        [guard](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                const platform::KeyValueChange& change) {
            if (!guard)
                return;
            const QVariant v = change.newValue;
            // Without a default tempo the value is cleared, and an empty entry starts from 0.
            if (platform::isNilOrNull(v)) {
                guard->setValueDefault({});
                return;
            }
            // incremental() is read as each change arrives, not when the observation starts.
            guard->setValueDefault(QVariant(CVNTempoFactorFromTempoChange(guard->incremental(), v.toFloat())));
        });
}

CVNPitchFormatter::CVNPitchFormatter(std::shared_ptr<AudioPlaybackController> controller, QObject* parent)
    : CVNPlaybackParamNumberFormatter(std::move(controller), parent) {
    runSetup();
}

void CVNPitchFormatter::setup() {
    setParameterKey(CVNPlaybackParams::keyFromPlaybackParamType(1));
}

CVNGainFormatter::CVNGainFormatter(std::shared_ptr<AudioPlaybackController> controller, QObject* parent)
    : CVNPlaybackParamNumberFormatter(std::move(controller), parent) {
    runSetup();
}

// Switching the key also moves the units and the default to the other gain. Setting the same state
// again ends early in setParameterKey.
void CVNGainFormatter::setFile(bool file) {
    m_file = file;
    setupParameterKey();
}

// Also reached through setup() during construction, when m_file is still false, so a new formatter
// starts with "lineGainDb".
void CVNGainFormatter::setupParameterKey() {
    setParameterKey(m_file ? QStringLiteral("fileGainDb") : QStringLiteral("lineGainDb"));
}

CVNPanFormatter::CVNPanFormatter(std::shared_ptr<AudioPlaybackController> controller, QObject* parent)
    : CVNPlaybackParamNumberFormatter(std::move(controller), parent) {
    runSetup();
}

void CVNPanFormatter::setFile(bool file) {
    m_file = file;
    setupParameterKey();
}

// A new formatter starts with "linePan", since setup() runs before an owner can call setFile.
void CVNPanFormatter::setupParameterKey() {
    setParameterKey(m_file ? QStringLiteral("filePan") : QStringLiteral("linePan"));
}
