/*
 * Builds the strip with the add and delete buttons and four value groups, and connects the groups
 * to the values object of the selected equalizer control. makeView() creates the widgets, and
 * setControl() moves the bindings and observers from the old control to the new one. Numbers
 * travel through bindings named by key strings, while observed keys update the formatters, labels
 * and units list through showTexts(). layoutFilterValuesAnimated() shows just the groups that the
 * control's flags enable. The add and delete buttons change nothing here but pass the request to a
 * delegate.
 */
#include "ui/equalizer/MacEqualizerControlViewController.h"

#include "equalizer/CVNEqualizerFilter.h"
#include "equalizer/EqualizerController.h"
#include "platform/foundation/LocalizedString.h"
#include "ui/equalizer/CVNEqualizerControlHelper.h"
#include "ui/equalizer/CVNEqualizerControlProtocols.h"
#include "ui/equalizer/CVNEqualizerControlValues.h"
#include "ui/equalizer/CVNMacEqualizerControl.h"
#include "ui/equalizer/EqualizerViewSupport.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/toolkit/CVNMacStepper.h"
#include "utilities/CVNKVOManager.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {
using equalizerviews::loc;
using equalizerviews::named;

// The order matters: bindControl() pairs each entry by index with the list from stepperKeys(), so
// a binding added or moved here needs the same change there.
const QStringList& stepperBindings() {
    static const QStringList bindings{QStringLiteral("value"), QStringLiteral("increment"), QStringLiteral("decrement"),
                                      QStringLiteral("minValue"), QStringLiteral("maxValue")};
    return bindings;
}

// The control's keys a stepper's bindings follow, in the order of stepperBindings().
QStringList stepperKeys(const QString& prefix, const QString& valueKey) {
    // The value key is passed separately because it does not always equal the prefix. Prefix
    // "param2" with value key "param2Value" gives param2Value, param2Increment, param2Decrement,
    // param2Min and param2Max, while for "frequency" the two are the same.
    return {valueKey, prefix + QStringLiteral("Increment"), prefix + QStringLiteral("Decrement"),
            prefix + QStringLiteral("Min"), prefix + QStringLiteral("Max")};
}

} // namespace

// ----- number formatter

CVNMacEqualizerNumberFormatter::CVNMacEqualizerNumberFormatter(int parameter, QObject* parent)
    : CVNNumberFormatter(parent), m_parameter(parameter) {
    // Run from this constructor's body because setup() needs m_parameter, which is initialised by
    // now, and because a virtual call made in the base constructor would not reach this class's
    // override.
    runSetup();
}

void CVNMacEqualizerNumberFormatter::setup() {
    setSupportsKilo(true);
    // The block reads m_parameter when it is called, not when it is set, so setParameter() need
    // not install a new one. It holds a bare this and so must not be used after the formatter is
    // gone.
    setStringForValueBlock(
        [this](const QVariant& number) { return CVNEqualizerFilter::formattedValue(number.toDouble(), m_parameter); });
    // While the text is being edited the number is formatted with kParameterNoUnits in place of
    // the parameter, so the user does not have to type around a unit.
    setEditingStringForValueBlock([](const QVariant& number) {
        return CVNEqualizerFilter::formattedValue(number.toDouble(), kParameterNoUnits);
    });
    setupUnitsString();
}

void CVNMacEqualizerNumberFormatter::setupUnitsString() {
    setUnitsString(CVNEqualizerFilter::parameterToUnits(m_parameter));
}

void CVNMacEqualizerNumberFormatter::setParameter(int parameter) {
    if (parameter == m_parameter)
        return;
    // Only the formatter changes here; a field using it keeps its old text until its value is set
    // again, as the observer in bindControl() does.
    m_parameter = parameter;
    setupUnitsString();
}

// ----- value panel

MacEqualizerControlViewController::MacEqualizerControlViewController() : m_kvoManager(CVNKVOManager::kvoManager()) {}

MacEqualizerControlViewController::~MacEqualizerControlViewController() {
    // The observer blocks hold a bare pointer to this object, so they are removed before its
    // members are destroyed.
    m_kvoManager->removeAllKvos();
}

QWidget* MacEqualizerControlViewController::makeView() {
    auto* view = named(new QWidget, "MacEqualizerControlViewController", loc("Filter Values"));
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(6);
    m_addFilterButton = named(new QPushButton(view), "addFilterButton", loc("Add Filter"));
    m_delFilterButton = named(new QPushButton(view), "delFilterButton", loc("Delete Filter"));
    m_addFilterButton->setToolTip(loc("Add a new equalizer filter."));
    m_delFilterButton->setToolTip(loc("Delete the selected equalizer filter."));
    for (auto* b : {m_addFilterButton.data(), m_delFilterButton.data()}) {
        b->setFixedSize(24, 22);
        b->setFlat(true); // borderless
        b->setFocusPolicy(Qt::TabFocus);
        row->addWidget(b);
    }
    // The view is the context object of these connections, so they end when it is destroyed.
    QObject::connect(m_addFilterButton, &QPushButton::clicked, view, [this] { filterAddButtonPressed(); });
    QObject::connect(m_delFilterButton, &QPushButton::clicked, view, [this] { filterDelButtonPressed(); });

    m_valuesContainerView = named(new QWidget(view), "valuesContainerView", loc("Filter Values"));
    auto* values = new QHBoxLayout(m_valuesContainerView);
    values->setContentsMargins(0, 0, 0, 0);
    values->setSpacing(14);
    // The helpers below add what they make to a layout at once, so the order of the calls is the
    // order on screen, from left to right.
    auto group = [&](const char* name, const QString& accessible) {
        auto* g = named(new QWidget(m_valuesContainerView), name, accessible);
        auto* l = new QHBoxLayout(g);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(3);
        values->addWidget(g);
        return g;
    };
    auto field = [&](QWidget* g, const char* name, const QString& accessible, int parameter) {
        auto* f = named(new CVNFormattedTextField(g), name, accessible);
        // Each field gets a formatter of its own, since its parameter and default value change
        // independently of the others. The parameter given here is a starting value; for all but
        // the frequency field the observer in bindControl() replaces it with the control's own.
        f->setFormatter(std::make_shared<CVNMacEqualizerNumberFormatter>(parameter));
        f->setFixedWidth(68);
        f->setAlignment(Qt::AlignRight);
        g->layout()->addWidget(f);
        return f;
    };
    // No range or step is set here; value, limits and increments come from the bindings made in
    // bindControl().
    auto stepper = [&](QWidget* g, const char* name, const QString& accessible) {
        auto* s = named(new CVNMacStepper(g), name, accessible);
        g->layout()->addWidget(s);
        return s;
    };
    m_frequencyContainerView = group("frequencyContainerView", loc("Frequency"));
    m_frequencyLabelTextField =
        named(new QLabel(m_frequencyContainerView), "frequencyLabelTextField", loc("Frequency"));
    m_frequencyContainerView->layout()->addWidget(m_frequencyLabelTextField);
    m_frequencyValueTextField = field(m_frequencyContainerView, "frequencyValueTextField", loc("Frequency Field"),
                                      CVNEqualizerParameterFrequency);
    m_frequencyValueTextField->setToolTip(loc("Set the frequency for the current filter."));
    m_frequencyStepper = stepper(m_frequencyContainerView, "frequencyStepper", loc("Frequency Stepper"));

    m_bandwidthContainerView = group("bandwidthContainerView", loc("Bandwidth"));
    m_bandwidthPopUpButton =
        named(new QComboBox(m_bandwidthContainerView), "bandwidthPopUpButton", loc("Bandwidth Units"));
    m_bandwidthPopUpButton->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_bandwidthContainerView->layout()->addWidget(m_bandwidthPopUpButton);
    m_bandwidthValueTextField = field(m_bandwidthContainerView, "bandwidthValueTextField", loc("Bandwidth Field"),
                                      CVNEqualizerParameterBandwidth);
    m_bandwidthStepper = stepper(m_bandwidthContainerView, "bandwidthStepper", loc("Bandwidth Stepper"));
    // The activated signal comes from a choice by the user, not from setCurrentIndex(), and
    // m_showingUnits also keeps out anything raised while showTexts() fills the list. The index
    // itself is stored as the units value, so the order of bandwidthUnitsStrings must match those
    // values.
    QObject::connect(m_bandwidthPopUpButton, &QComboBox::activated, view, [this](int index) {
        if (m_control && !m_showingUnits)
            m_control->values()->setBandwidthUnits(index);
    });

    m_filter2ContainerView = group("filter2ContainerView", loc("Second Value"));
    m_filterLabel2TextField = named(new QLabel(m_filter2ContainerView), "filterLabel2TextField", loc("Second Value"));
    m_filter2ContainerView->layout()->addWidget(m_filterLabel2TextField);
    m_filterValue2TextField =
        field(m_filter2ContainerView, "filterValue2TextField", loc("Second Value Field"), CVNEqualizerParameterGain);
    m_filterValue2Stepper = stepper(m_filter2ContainerView, "filterValue2Stepper", loc("Second Value Stepper"));

    m_filter3ContainerView = group("filter3ContainerView", loc("Third Value"));
    m_filterLabel3TextField = named(new QLabel(m_filter3ContainerView), "filterLabel3TextField", loc("Third Value"));
    m_filter3ContainerView->layout()->addWidget(m_filterLabel3TextField);
    m_filterValue3TextField =
        field(m_filter3ContainerView, "filterValue3TextField", loc("Third Value Field"), CVNEqualizerParameterGain);
    m_filterValue3Stepper = stepper(m_filter3ContainerView, "filterValue3Stepper", loc("Third Value Stepper"));
    values->addStretch(1);
    row->addWidget(m_valuesContainerView, 1);
    // The buttons keep their place at the left while no values show.
    row->addStretch(1);
    return view;
}

void MacEqualizerControlViewController::loadView() {
    // The base class goes first, because the lines below use the widgets that makeView() creates.
    MacAudioBaseViewController::loadView();
    // The add and remove signs, on borderless buttons.
    m_addFilterButton->setText(QStringLiteral("+"));
    m_delFilterButton->setText(QStringLiteral("\u2212"));
    m_frequencyLabelTextField->setText(CVNEqualizerControlHelper::parameterToString(CVNEqualizerParameterFrequency));
    layoutFilterValuesAnimated(false);
}

CVNMacEqualizerNumberFormatter* MacEqualizerControlViewController::formatterOf(CVNFormattedTextField* field) const {
    // Gives null for a formatter of another class. makeView() gives the four value fields this
    // class, and the observer in bindControl() relies on that and uses the result untested.
    return dynamic_cast<CVNMacEqualizerNumberFormatter*>(field->formatter().get());
}

void MacEqualizerControlViewController::setControl(CVNMacEqualizerControl* control) {
    if (control == m_control)
        return;
    // The old observers are found through the old control's values object, so they have to go
    // before m_control is replaced; otherwise changes to a control no longer selected would still
    // be reported here.
    if (m_control)
        m_kvoManager->removeAllKvosForObject(m_control->values().get());
    m_control = control;
    // Also called for a null control, since bindControl() is what releases the old bindings.
    if (view())
        bindControl();
    layoutFilterValuesAnimated(true);
}

void MacEqualizerControlViewController::bindControl() {
    CVNFormattedTextField* fields[] = {m_frequencyValueTextField, m_bandwidthValueTextField, m_filterValue2TextField,
                                       m_filterValue3TextField};
    CVNMacStepper* steppers[] = {m_frequencyStepper, m_bandwidthStepper, m_filterValue2Stepper, m_filterValue3Stepper};
    // Everything is unbound first, whatever the new control is. With a null control the method
    // then stops, leaving the fields and steppers tied to nothing.
    for (auto* f : fields)
        f->unbind(QStringLiteral("value"));
    for (auto* s : steppers) {
        for (const QString& b : stepperBindings())
            s->unbind(b);
        s->unbind(QStringLiteral("enabled"));
    }
    // The frequency stepper has no "enabled" binding, unlike the other three, because frequency
    // does not depend on a flag: having a control is enough.
    m_frequencyStepper->setEnabled(m_control != nullptr);
    if (!m_control)
        return;
    const platform::ObjectPtr values = m_control->values();
    // These arrays run parallel to fields and steppers above. Index 2, for example, ties
    // m_filterValue2TextField and the value of its stepper to "param2Value", the stepper's limits
    // to "param2Min" and "param2Max", and its enabled state to "param2Enabled".
    const QString prefixes[] = {QStringLiteral("frequency"), QStringLiteral("bandwidth"), QStringLiteral("param2"),
                                QStringLiteral("param3")};
    const QString valueKeys[] = {QStringLiteral("frequency"), QStringLiteral("bandwidth"),
                                 QStringLiteral("param2Value"), QStringLiteral("param3Value")};
    for (int i = 0; i < 4; ++i) {
        fields[i]->bind(QStringLiteral("value"), values, valueKeys[i]);
        const QStringList keys = stepperKeys(prefixes[i], valueKeys[i]);
        for (int b = 0; b < stepperBindings().size(); ++b)
            steppers[i]->bind(stepperBindings()[b], values, keys[b]);
        if (i > 0)
            steppers[i]->bind(QStringLiteral("enabled"), values, prefixes[i] + QStringLiteral("Enabled"));
    }
    // Notices are delivered later on the main thread, so one may arrive after this object is gone.
    // The block tests the weak pointer before it touches self. shared_from_this() requires that
    // the object is already owned by a shared_ptr.
    const std::weak_ptr<MacAudioBaseViewController> weak =
        std::static_pointer_cast<MacAudioBaseViewController>(shared_from_this());
    auto* self = this;
    const auto reshow = [weak, self](const QString& keyPath) {
        if (!weak.lock() || !self->m_control)
            return;
        // Read from the control selected now, not from the object that sent the notice, so a late
        // notice cannot bring back values of a control that has since been replaced.
        const auto& v = *self->m_control->values();
        const struct {
            const char* parameterKey;
            const char* defaultKey;
            CVNFormattedTextField* field;
        } rows[] = {{nullptr, "frequencyDefault", self->m_frequencyValueTextField},
                    {"bandwidthParameter", "bandwidthDefault", self->m_bandwidthValueTextField},
                    {"param2Parameter", "param2Default", self->m_filterValue2TextField},
                    {"param3Parameter", "param3Default", self->m_filterValue3TextField}};
        for (const auto& r : rows) {
            auto* formatter = self->formatterOf(r.field);
            if (r.parameterKey && keyPath == QLatin1String(r.parameterKey)) {
                formatter->setParameter(v.integer(keyPath));
                // Setting the field's own value again makes it format the number under the new
                // parameter. Without this the text would keep the old units until the value next
                // changed.
                r.field->setObjectValue(r.field->objectValue());
            } else if (keyPath == QLatin1String(r.defaultKey)) {
                formatter->setValueDefault(v.value(keyPath));
            }
        }
        // Run for every observed key, since the label keys and "bandwidthUnits" match no row above
        // and are handled here alone.
        self->showTexts();
    };
    // The initial option reports each key once on registration, which fills the formatters, labels
    // and units for a newly selected control without waiting for a change.
    m_kvoManager->addKvoWithObject(values, shared_from_this(),
                                   QStringList{QStringLiteral("bandwidthParameter"), QStringLiteral("param2Parameter"),
                                               QStringLiteral("param3Parameter"), QStringLiteral("frequencyDefault"),
                                               QStringLiteral("bandwidthDefault"), QStringLiteral("param2Default"),
                                               QStringLiteral("param3Default"), QStringLiteral("param2Label"),
                                               QStringLiteral("param3Label"), QStringLiteral("bandwidthUnits")},
                                   platform::KeyValueObservingOptionInitial | platform::KeyValueObservingOptionNew,
                                   CVNKeyValueObserverBlockMethodMainAsync, nullptr,
                                   [reshow](const platform::ObjectPtr&, const QString& keyPath,
                                            const platform::ObjectPtr&,
                                            const platform::KeyValueChange&) { reshow(keyPath); });
}

void MacEqualizerControlViewController::showTexts() {
    if (!m_control)
        return;
    const auto& v = *m_control->values();
    m_filterLabel2TextField->setText(v.string(QStringLiteral("param2Label")));
    m_filterLabel3TextField->setText(v.string(QStringLiteral("param3Label")));
    m_filterValue2TextField->setToolTip(v.string(QStringLiteral("param2FieldToolTip")));
    m_filterValue2Stepper->setToolTip(v.string(QStringLiteral("param2StepperToolTip")));
    m_filterValue3TextField->setToolTip(v.string(QStringLiteral("param3FieldToolTip")));
    m_filterValue3Stepper->setToolTip(v.string(QStringLiteral("param3StepperToolTip")));
    m_filterValue2TextField->setAccessibleDescription(v.string(QStringLiteral("param2FieldDescription")));
    m_filterValue3TextField->setAccessibleDescription(v.string(QStringLiteral("param3FieldDescription")));
    // Marks the changes to the combo box below as made by the program, so that its handler does
    // not write them back to the control as a choice of units.
    m_showingUnits = true;
    const QStringList units = v.value(QStringLiteral("bandwidthUnitsStrings")).toStringList();
    // The list is refilled only when the number of entries differs, which leaves it alone on most
    // notices. Refilling resets the current index, so the selection is set afterwards.
    if (m_bandwidthPopUpButton->count() != units.size()) {
        m_bandwidthPopUpButton->clear();
        m_bandwidthPopUpButton->addItems(units);
    }
    m_bandwidthPopUpButton->setCurrentIndex(v.integer(QStringLiteral("bandwidthUnits")));
    m_showingUnits = false;
}

void MacEqualizerControlViewController::layoutFilterValuesAnimated(bool) {
    if (!m_valuesContainerView)
        return;
    // The strip is short and the rows only appear or vanish, so the change is shown at once.
    m_valuesContainerView->setVisible(m_control != nullptr);
    // Null without a control, and the tests below then hide the three optional groups without
    // reading a flag. The frequency group is not switched by itself; it shows and hides with the
    // container.
    const auto values = m_control ? m_control->values() : nullptr;
    m_bandwidthContainerView->setVisible(values && values->flag(QStringLiteral("bandwidthEnabled")));
    m_filter2ContainerView->setVisible(values && values->flag(QStringLiteral("param2Enabled")));
    m_filter3ContainerView->setVisible(values && values->flag(QStringLiteral("param3Enabled")));
    m_frequencyStepper->setEnabled(m_control != nullptr);
}

void MacEqualizerControlViewController::filterAddButtonPressed() {
    // Works without a selected control, as adding a filter does not need one. The button's
    // geometry is in its parent's coordinates, so the parent is passed along as the view the
    // rectangle belongs to.
    if (m_controlManagerDelegate)
        m_controlManagerDelegate->equalizerControlAddFromRect(QRectF(m_addFilterButton->geometry()),
                                                              m_addFilterButton->parentWidget());
}

void MacEqualizerControlViewController::filterDelButtonPressed() {
    if (!m_control)
        return;
    // The deletion is left to the delegate of the control's helper; with no control or no delegate
    // the press does nothing.
    if (auto* delegate = m_control->helper()->delegate())
        delegate->eqControlHelperDelete();
}
