/*
 * Exercises a manager that ties named bindings of a control to key paths on observed objects.
 * Binding pushes the current value at once, and later changes in the model arrive through
 * observation; on the way a value may be replaced by a placeholder, transformed, refused by a
 * validator or dropped. What gets through is appended to the values list of Control, so the tests
 * judge behaviour by the length and content of that list, with index 0 holding the value pushed by
 * bind.
 */
#include "utilities/CVNBindingManager.h"

#include "platform/foundation/Bindings.h"
#include "platform/foundation/ValueTransformer.h"

#include "support/TestObjects.h"
#include "support/TestSupport.h"

#include <QObject>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// A controller whose "selection" answers whatever the test puts there, markers included.
class Controller : public Object {
    VELLORA_OBJECT(Controller)
public:
    QVariant selection() const { return m_selection; }
    void setSelection(const QVariant& v) { setValueNotifying(m_selection, v, QStringLiteral("selection")); }
    // Reports a change whose new value is given explicitly (the way a controller reports a marker).
    void reportSelection(const QVariant& reported) {
        // Assigned before the will-change call, so reported() already returns the new value during
        // both notifications.
        m_reported = reported;
        willChangeValueForKey(QStringLiteral("reported"));
        didChangeValueForKey(QStringLiteral("reported"));
    }
    QVariant reported() const { return m_reported; }

private:
    QVariant m_selection;
    QVariant m_reported;
};

const ClassInfo& Controller::staticClassInfo() {
    // Built once, on the first call. The string names make the accessors reachable by key;
    // "reported" is registered without a setter, so it changes only through reportSelection().
    static const ClassInfo info = ClassInfoBuilder<Controller>(QStringLiteral("Controller"), Object::staticClassInfo())
                                      .property(QStringLiteral("selection"), &Controller::selection, &Controller::setSelection)
                                      .readonly(QStringLiteral("reported"), &Controller::reported)
                                      .build();
    return info;
}

// Turns nil or null into 0 and multiplies other values by ten, so a transformed result differs
// visibly from its input: 7 becomes 70.
class NilToZero : public ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override {
        return isNilOrNull(value) ? QVariant(0) : QVariant(value.toInt() * 10);
    }
};

// Bundles a widget, its manager and a record of the values delivered. The set-value block captures
// this, so the object has to stay at the address where it was built.
struct Control {
    QObject widget;
    QList<QVariant> values;
    // Declared last so that it is released first, while the widget and the list used by its block
    // still exist.
    CVNBindingManager::Ptr manager;
    explicit Control(CVNBindingManager::ValidateBlock validate = {}) {
        manager = CVNBindingManager::bindingManagerForParent(
            &widget, {QStringLiteral("value"), QStringLiteral("maxValue")}, std::move(validate),
            [this](QObject* control, const QString& binding, const QVariant& v) {
                // The tests bind only "value" successfully, so a delivery for another name or
                // another control is reported as a failure.
                EXPECT_EQ(control, &widget);
                EXPECT_EQ(binding, QStringLiteral("value"));
                values.append(v);
            });
    }
};

} // namespace

TEST(CVNBindingManager, BindPushesTheCurrentValueAndFollowsChangesUntilUnbound) {
    auto model = std::make_shared<vtest::Person>();
    model->setAge(3);
    Control control;
    EXPECT_TRUE(control.manager->bind(QStringLiteral("value"), model, QStringLiteral("age"), {}));
    ASSERT_EQ(control.values.size(), 1);
    EXPECT_EQ(control.values[0].toInt(), 3);
    model->setAge(4);
    ASSERT_EQ(control.values.size(), 2);
    EXPECT_EQ(control.values[1].toInt(), 4);

    // Names outside the list given to the manager are refused with false, and the existing "value"
    // binding stays in place.
    EXPECT_FALSE(control.manager->unbind(QStringLiteral("unknown")));
    EXPECT_FALSE(control.manager->bind(QStringLiteral("unknown"), model, QStringLiteral("age"), {}));
    EXPECT_TRUE(control.manager->unbind(QStringLiteral("value")));
    model->setAge(5);
    // Still 2: neither the refused bind nor the change to 5 after unbinding delivered a value.
    EXPECT_EQ(control.values.size(), 2);
    EXPECT_FALSE(model->hasObservers());
}

TEST(CVNBindingManager, PlaceholdersAndTransformers) {
    // Registered by name because the binding options below refer to the transformer only by that
    // name.
    ValueTransformer::setValueTransformer(std::make_shared<NilToZero>(), QStringLiteral("NilToZero"));
    auto controller = std::make_shared<Controller>();
    // The controller is shared by the blocks below, so each one starts with the selection the
    // previous one left; only the Control is new.
    controller->setSelection(7);

    {
        Control control;
        control.manager->bind(QStringLiteral("value"), controller, QStringLiteral("selection"),
                              {{kNullPlaceholderBindingOption, QStringLiteral("none")},
                               {kValueTransformerNameBindingOption, QStringLiteral("NilToZero")}});
        // The null placeholder takes precedence over the transformer, which would have produced 0
        // here.
        controller->setSelection(QVariant());
        ASSERT_EQ(control.values.size(), 2);
        EXPECT_EQ(control.values[0].toInt(), 70);                   // transformed
        EXPECT_EQ(control.values[1].toString(), QStringLiteral("none")); // placeholder, not transformed
    }
    {
        Control control;
        control.manager->bind(QStringLiteral("value"), controller, QStringLiteral("selection"),
                              {{kValueTransformerNameBindingOption, QStringLiteral("NilToZero")}});
        // The selection is still nil from the block above, so bind has already pushed 0. Then 2
        // gives 20 and nil gives 0 again, three values in all.
        controller->setSelection(2);
        controller->setSelection(QVariant());
        ASSERT_EQ(control.values.size(), 3);
        EXPECT_EQ(control.values[1].toInt(), 20);
        EXPECT_EQ(control.values[2].toInt(), 0); // none through the transformer
    }
    {
        Control control;
        control.manager->bind(QStringLiteral("value"), controller, QStringLiteral("selection"),
                              {{kNoSelectionPlaceholderBindingOption, QStringLiteral("No Selection")}});
        // The marker is a value of its own, distinct from nil, and has its own placeholder option.
        controller->setSelection(selectionMarker(SelectionMarker::NoSelection));
        ASSERT_EQ(control.values.size(), 2);
        EXPECT_EQ(control.values[1].toString(), QStringLiteral("No Selection"));
    }
    {
        Control control; // no placeholder given: none
        // The selection still holds the NoSelection marker, so the very first push must deliver an
        // invalid QVariant instead of the marker itself.
        control.manager->bind(QStringLiteral("value"), controller, QStringLiteral("selection"), {});
        ASSERT_EQ(control.values.size(), 1);
        EXPECT_FALSE(control.values[0].isValid());
    }
}

TEST(CVNBindingManager, MultipleValuesReportCallsNothing) {
    auto controller = std::make_shared<Controller>();
    Control control;
    control.manager->bind(QStringLiteral("value"), controller, QStringLiteral("reported"), {});
    // Drops what bind pushed, so that only deliveries caused by the two reports are counted.
    control.values.clear();
    // Unlike NoSelection, which reaches the control as a placeholder or an invalid value, these
    // two markers must leave the control untouched.
    controller->reportSelection(selectionMarker(SelectionMarker::MultipleValues));
    controller->reportSelection(selectionMarker(SelectionMarker::NotApplicable));
    EXPECT_TRUE(control.values.isEmpty());
}

TEST(CVNBindingManager, RefusedValidationIsLoggedAndNotSet) {
    auto model = std::make_shared<vtest::Person>();
    // The validator receives the value and the error text by reference; returning false refuses
    // the value, and the text set here ends up in the log message.
    Control control([](QObject*, const QString&, QVariant& value, QString& error) {
        if (value.toInt() >= 0)
            return true;
        error = QStringLiteral("negative");
        return false;
    });
    control.manager->bind(QStringLiteral("value"), model, QStringLiteral("age"), {});
    vtest::LogCapture log;
    model->setAge(-1);
    // The single entry is the initial age pushed by bind; the refused -1 adds nothing.
    EXPECT_EQ(control.values.size(), 1);
    // The message is matched literally, so a change to its wording must be made here as well.
    EXPECT_TRUE(log.contains(QStringLiteral("Error during valiation of key 'value' for value: '-1': negative")));
}

TEST(CVNBindingManager, InfoIsFlatAndExposedBindingsKeepDuplicates) {
    auto model = std::make_shared<vtest::Person>();
    Control control;
    control.manager->bind(QStringLiteral("value"), model, QStringLiteral("age"),
                          {{kValueTransformerNameBindingOption, QStringLiteral("NilToZero")}});
    // Options sit in the same map as the observed object and key path, not in a nested one.
    const QVariantMap info = control.manager->infoForBinding(QStringLiteral("value"));
    EXPECT_EQ(info.value(kValueTransformerNameBindingOption).toString(), QStringLiteral("NilToZero"));
    EXPECT_EQ(info.value(kObservedKeyPathKey).toString(), QStringLiteral("age"));
    EXPECT_EQ(info.value(kObservedObjectKey).value<ObjectPtr>(), model);
    // A name the manager knows but that is not bound yields an empty map.
    EXPECT_TRUE(control.manager->infoForBinding(QStringLiteral("maxValue")).isEmpty());

    // "value" is in both lists on purpose: the super bindings come first, the manager's own are
    // appended, and nothing is merged, so 2 + 2 names give 4.
    const QStringList super{QStringLiteral("enabled"), QStringLiteral("value")};
    EXPECT_EQ(control.manager->exposedBindingsWithSuperBindings(&super),
              (QStringList{QStringLiteral("enabled"), QStringLiteral("value"), QStringLiteral("value"),
                           QStringLiteral("maxValue")}));
    EXPECT_EQ(control.manager->exposedBindingsWithSuperBindings(nullptr),
              (QStringList{QStringLiteral("value"), QStringLiteral("maxValue")}));

    auto source = std::make_shared<vtest::Person>();
    // Attaches an observed option to the existing "value" binding; the info map then lists the
    // source object under the option's name.
    control.manager->bindOption(QStringLiteral("NSMinValue"), QStringLiteral("value"), source, QStringLiteral("age"), {});
    EXPECT_EQ(control.manager->infoForBinding(QStringLiteral("value")).value(QStringLiteral("NSMinValue")).value<ObjectPtr>(),
              source);
    // The option has its own observation on source, which must end here, before unbindAll()
    // releases the model.
    control.manager->unbindOption(QStringLiteral("NSMinValue"), QStringLiteral("value"));
    EXPECT_FALSE(source->hasObservers());
    control.manager->unbindAll();
    EXPECT_FALSE(model->hasObservers());
}
