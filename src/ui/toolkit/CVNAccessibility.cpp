#include "ui/toolkit/CVNAccessibility.h"

#include "ui/toolkit/CVNMacScrollViews.h"
#include "ui/toolkit/CVNMacStepper.h"
#include "ui/toolkit/CVNNSButton.h"
#include "ui/toolkit/CVNReadoutLabel.h"
#include "ui/toolkit/VelloraKnobSlider.h"
#include "ui/toolkit/VelloraMacButton.h"
#include "ui/toolkit/VelloraSecondsRulerView.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QAbstractSlider>
#include <QAccessibleWidget>
#include <QRegularExpression>
#include <mutex>

namespace {

// Roles and names every toolkit control shares; the value of knob and stepper comes from the subclasses below.
class ControlAccessible : public QAccessibleWidget {
public:
    ControlAccessible(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return CVNAccessibility::nameOf(widget());
        if (t == QAccessible::Description && !widget()->toolTip().isEmpty() &&
            widget()->toolTip() != CVNAccessibility::nameOf(widget()))
            return widget()->toolTip();
        return QAccessibleWidget::text(t);
    }
};

class ButtonAccessible : public ControlAccessible {
public:
    explicit ButtonAccessible(QWidget* w)
        : ControlAccessible(w, static_cast<CVNNSButton*>(w)->isCheckable() ? QAccessible::CheckBox
                                                                            : QAccessible::Button) {}
    CVNNSButton* button() const { return static_cast<CVNNSButton*>(widget()); }
    QAccessible::Role role() const override {
        return button()->isCheckable() ? QAccessible::CheckBox : QAccessible::Button;
    }
    QAccessible::State state() const override {
        QAccessible::State s = ControlAccessible::state();
        s.pressed = button()->isDown();
        if (button()->isCheckable()) {
            s.checkable = true;
            s.checked = button()->state() == 1;
            s.checkStateMixed = button()->state() == -1;
        }
        return s;
    }
    QStringList actionNames() const override {
        if (!widget()->isEnabled())
            return {};
        return button()->isCheckable() ? QStringList{toggleAction()} : QStringList{pressAction()};
    }
    void doAction(const QString& name) override {
        if (!widget()->isEnabled())
            return;
        if (name == pressAction() || name == toggleAction())
            button()->click();
    }
};

// A value that can be read and set; T is the control.
template <class T> class ValueAccessible : public ControlAccessible, public QAccessibleValueInterface {
public:
    ValueAccessible(QWidget* w, QAccessible::Role role) : ControlAccessible(w, role) {}
    T* control() const { return static_cast<T*>(widget()); }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return ControlAccessible::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return currentValue().toString();
        return ControlAccessible::text(t);
    }
};

class KnobAccessible : public ValueAccessible<VelloraKnobSlider> {
public:
    explicit KnobAccessible(QWidget* w) : ValueAccessible(w, QAccessible::Slider) {}
    QVariant currentValue() const override { return control()->doubleValue(); }
    void setCurrentValue(const QVariant& value) override {
        if (control()->isEnabled())
            control()->doSetValue(value.toDouble());
    }
    QVariant maximumValue() const override { return std::max(control()->minValue(), control()->maxValue()); }
    QVariant minimumValue() const override { return std::min(control()->minValue(), control()->maxValue()); }
    QVariant minimumStepSize() const override {
        const double range = std::abs(control()->maxValue() - control()->minValue());
        const int ticks = control()->numberOfTickMarks();
        return ticks > 1 ? range / (ticks - 1) : range / 10;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return control()->formattedString();
        return ValueAccessible::text(t);
    }
};

// The toolkit's sliders and scrollers keep the standard slider behaviour and take the toolkit's names.
class SliderAccessible : public ValueAccessible<QAbstractSlider> {
public:
    SliderAccessible(QWidget* w, QAccessible::Role role) : ValueAccessible(w, role) {}
    QVariant currentValue() const override { return control()->value(); }
    void setCurrentValue(const QVariant& value) override {
        if (control()->isEnabled())
            control()->setValue(value.toInt());
    }
    QVariant maximumValue() const override { return control()->maximum(); }
    QVariant minimumValue() const override { return control()->minimum(); }
    QVariant minimumStepSize() const override { return control()->singleStep(); }
};

class StepperAccessible : public ValueAccessible<CVNMacStepper> {
public:
    explicit StepperAccessible(QWidget* w) : ValueAccessible(w, QAccessible::SpinBox) {}
    QVariant currentValue() const override { return control()->value(); }
    void setCurrentValue(const QVariant& value) override {
        if (control()->isEnabled())
            control()->setValue(std::clamp(value.toDouble(), minimumValue().toDouble(), maximumValue().toDouble()));
    }
    QVariant maximumValue() const override { return std::max(control()->minValue(), control()->maxValue()); }
    QVariant minimumValue() const override { return std::min(control()->minValue(), control()->maxValue()); }
    QVariant minimumStepSize() const override { return control()->increment(); }
};

// The wheel slider, read through its face: the value, its range and step come from the wheel's controller.
class WheelAccessible : public ValueAccessible<CVNMacScrollSliderContentView> {
public:
    explicit WheelAccessible(QWidget* w) : ValueAccessible(w, QAccessible::Slider) {}
    std::shared_ptr<CVNMacScrollSliderContentView::MouseReceiver> wheel() const {
        return control()->scrollSliderViewController();
    }
    QVariant currentValue() const override { return wheel() ? wheel()->wheelValue() : 0.0; }
    void setCurrentValue(const QVariant& value) override {
        if (const auto w = wheel())
            w->setWheelValue(value.toDouble());
    }
    QVariant maximumValue() const override { return wheel() ? wheel()->wheelMaximum() : 0.0; }
    QVariant minimumValue() const override { return wheel() ? wheel()->wheelMinimum() : 0.0; }
    QVariant minimumStepSize() const override { return wheel() ? wheel()->wheelStep() : 0.0; }
    QAccessible::State state() const override {
        QAccessible::State s = ValueAccessible::state();
        if (const auto w = wheel(); w && !w->wheelEnabled())
            s.disabled = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return wheel() ? wheel()->wheelValueText() : QString();
        return ValueAccessible::text(t);
    }
};

// A readout is read by what it shows, its caption describing it (a reader says "0:01.250, Current time").
class ReadoutAccessible : public QAccessibleWidget {
public:
    explicit ReadoutAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::StaticText) {}
    CVNReadoutLabel* readout() const { return static_cast<CVNReadoutLabel*>(widget()); }
    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
        case QAccessible::Value:
            return readout()->shownText();
        case QAccessible::Description:
            return widget()->accessibleDescription().isEmpty() ? readout()->caption()
                                                               : widget()->accessibleDescription();
        default:
            return QAccessibleWidget::text(t);
        }
    }
};

// The application's windows are windows to screen readers, called by their titles.
class WindowAccessible : public QAccessibleWidget {
public:
    explicit WindowAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Window) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return widget()->windowTitle().isEmpty() ? QCoreApplication::applicationName() : widget()->windowTitle();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    if (!w)
        return nullptr;
    if (className == QLatin1String("CVNNSButton"))
        return new ButtonAccessible(w);
    if (className == QLatin1String("VelloraKnobSlider"))
        return new KnobAccessible(w);
    if (className == QLatin1String("appkit::Window") && w->isWindow())
        return new WindowAccessible(w);
    if (className == QLatin1String("CVNMacScrollSliderContentView"))
        return new WheelAccessible(w);
    if (className == QLatin1String("CVNMacStepper"))
        return new StepperAccessible(w);
    if (className == QLatin1String("CVNMacSlider"))
        return new SliderAccessible(w, QAccessible::Slider);
    if (className == QLatin1String("CVNMacScroller"))
        return new SliderAccessible(w, QAccessible::ScrollBar);
    if (className == QLatin1String("CVNReadoutLabel"))
        return new ReadoutAccessible(w);
    if (className == QLatin1String("VelloraSecondsRulerView"))
        return new ControlAccessible(w, QAccessible::Graphic);
    if (className == QLatin1String("CVNMacUIImageView") || className == QLatin1String("VelloraMacImageView") ||
        className == QLatin1String("VelloraMacLogoView"))
        return new ControlAccessible(w, QAccessible::Graphic);
    return nullptr;
}

} // namespace

namespace CVNAccessibility {

void install() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(factory); });
}

QString wordsOfLabelType(const QString& labelType) {
    QString s = labelType;
    if (s.startsWith(QLatin1String("label")) && s.size() > 5 && s.at(5).isUpper())
        s = s.mid(5);
    // A capital after a small letter, or a capital before a small one after capitals, starts a word ("EQBypass").
    static const QRegularExpression boundary(QStringLiteral("(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])"));
    QStringList words = s.split(boundary, Qt::SkipEmptyParts);
    if (!words.isEmpty())
        words.first()[0] = words.first().at(0).toUpper();
    return words.join(QLatin1Char(' '));
}

QString nameOf(const QWidget* control) {
    if (!control)
        return {};
    if (!control->accessibleName().isEmpty())
        return control->accessibleName();
    if (auto* button = qobject_cast<const QAbstractButton*>(control); button && !button->text().isEmpty())
        return QString(button->text()).remove(QLatin1Char('&'));
    if (!control->toolTip().isEmpty())
        return control->toolTip();
    if (auto* styled = qobject_cast<const VelloraMacButton*>(control)) {
        if (!styled->velloraButtonLabelType().isEmpty())
            return wordsOfLabelType(styled->velloraButtonLabelType());
        if (!styled->velloraButtonType().isEmpty())
            return wordsOfLabelType(styled->velloraButtonType());
    }
    if (auto* knob = qobject_cast<const VelloraKnobSlider*>(control))
        return knob->knobSliderType().isEmpty() ? QObject::tr("Knob") : wordsOfLabelType(knob->knobSliderType());
    if (qobject_cast<const CVNMacStepper*>(control))
        return QObject::tr("Stepper");
    if (qobject_cast<const VelloraSecondsRulerView*>(control))
        return QObject::tr("Seconds");
    if (control->inherits("VelloraMacLogoView"))
        return QObject::tr("Vellora");
    if (control->inherits("CVNMacSlider"))
        return QObject::tr("Slider");
    if (control->inherits("CVNMacScroller"))
        return QObject::tr("Scroller");
    if (control->inherits("CVNMacUIImageView") || control->inherits("VelloraMacImageView"))
        return QObject::tr("Image");
    return {};
}

} // namespace CVNAccessibility

// Also as soon as the application exists, for controls made without one of the constructors above.
namespace {
void installAtStartUp() { CVNAccessibility::install(); }
} // namespace
Q_COREAPP_STARTUP_FUNCTION(installAtStartUp)
