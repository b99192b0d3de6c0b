/*
 * Exercises a stepper by its two buttons, by key and by bindings to a test model. A press works
 * out a new value from the step, the snap setting and the limits, then writes it to a bound object
 * if there is one and sends the action if the target has such a method. The binding tests check
 * both directions: model changes reach the stepper, and presses reach the model, with an increment
 * needing the main loop to run first.
 */
#include "ui/toolkit/CVNMacStepper.h"
#include "ui/toolkit/VelloraMacButton.h"

#include "platform/foundation/Bindings.h"
#include "platform/foundation/ValueTransformer.h"

#include "StepperTestReceiver.h"

#include "support/TestObjects.h"
#include "support/TestSupport.h"

#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

TEST(Stepper, SnapTable) {
    const double inf = std::numeric_limits<double>::infinity();
    // With snap on, a press ends on a multiple of the step, and a multiple too close to the start
    // is passed over: up from 0.8 gives 2, while up from 0.74 gives 1. With snap off the step is
    // just added or taken away, so 0.3 and 0.25 give 0.55. A zero, infinite or NaN step leaves the
    // value as it was.
    const struct {
        bool snap, up;
        double from, step, to;
    } rows[] = {
        {true, true, 0.8, 1, 2},   {true, true, 0.74, 1, 1},   {true, false, 0.2, 1, -1}, {true, false, 0.5, 1, 0},
        {true, true, -0.1, 1, 1},  {false, true, 0.3, 0.25, 0.55}, {false, false, 0.3, 0.25, 0.05},
        {true, true, 0.3, 0, 0.3}, {false, true, 0.3, 0, 0.3}, {true, true, 0.3, inf, 0.3}, {true, false, 0.3, NAN, 0.3},
        {false, true, 0.3, -inf, 0.3},
    };
    for (const auto& row : rows) {
        CVNMacStepper stepper;
        stepper.setSnap(row.snap);
        stepper.setValue(row.from);
        stepper.setIncrement(row.step);
        stepper.setDecrement(row.step);
        row.up ? stepper.incrementButtonPressed() : stepper.decrementButtonPressed();
        // A tolerance is needed because sums such as 0.3 + 0.25 need not equal the decimal literal
        // exactly.
        EXPECT_NEAR(stepper.value(), row.to, 1e-12) << row.from << (row.up ? " up by " : " down by ") << row.step;
    }
}

TEST(Stepper, LimitsClampInEitherOrder) {
    CVNMacStepper stepper;
    stepper.setMinValue(0);
    stepper.setMaxValue(2);
    stepper.setValue(1.9);
    stepper.incrementButtonPressed();
    EXPECT_EQ(stepper.value(), 2);
    stepper.setMinValue(2);
    stepper.setMaxValue(-3); // wrong order
    // The limits now read 2 and -3, yet the range between them still holds: a press down from -2.5
    // ends at -3 and is not pulled up to the minimum of 2.
    stepper.setValue(-2.5);
    stepper.decrementButtonPressed();
    EXPECT_EQ(stepper.value(), -3);
}

TEST(Stepper, NilBindingsRestoreTheStartingValues) {
    CVNMacStepper stepper;
    for (const char* key : {"value", "maxValue", "minValue", "increment", "decrement"})
        stepper.setValueForKey(7.0, key);
    for (const char* key : {"value", "maxValue", "minValue", "increment", "decrement"})
        stepper.setValueForKey(QVariant(), key);
    // The value was reset first, while both limits were still 7, and it stays 0: setting it to
    // null is not held to the limits.
    EXPECT_EQ(stepper.value(), 0);
    EXPECT_EQ(stepper.maxValue(), std::numeric_limits<double>::max());
    EXPECT_EQ(stepper.minValue(), -std::numeric_limits<double>::max());
    EXPECT_EQ(stepper.increment(), 1.0);
    EXPECT_EQ(stepper.decrement(), 1.0);
}

TEST(Stepper, ButtonsAreStepperHalvesAndFollowTheEnabledState) {
    CVNMacStepper stepper;
    EXPECT_EQ(stepper.incrementButton()->velloraButtonType(), "stepperInc");
    EXPECT_EQ(stepper.decrementButton()->velloraButtonType(), "stepperDec");
    EXPECT_EQ(stepper.incrementButton()->geometry(), QRect(0, 0, 12, 11));
    // The halves overlap by one row: the upper covers y 0 to 10 and the lower starts at 10.
    EXPECT_EQ(stepper.decrementButton()->geometry(), QRect(0, 10, 12, 13));
    stepper.setEnabled(false);
    EXPECT_FALSE(stepper.incrementButton()->isEnabled());
    EXPECT_FALSE(stepper.decrementButton()->isEnabled());
}

TEST(Stepper, ActionIsSentOnlyWhenTheTargetAnswersIt) {
    CVNMacStepper stepper;
    StepperTestReceiver receiver;
    stepper.incrementButtonPressed(); // no target: the value still changes
    EXPECT_EQ(stepper.value(), 1);
    stepper.setTarget(&receiver);
    stepper.setAction("noSuchMethod");
    // An action the target lacks is dropped without stopping the step, which is why the value is 3
    // after three presses though only one call is counted.
    stepper.incrementButtonPressed();
    EXPECT_EQ(receiver.calls, 0);
    stepper.setAction("stepped");
    stepper.incrementButtonPressed();
    EXPECT_EQ(receiver.calls, 1);
    EXPECT_EQ(stepper.value(), 3);
}

TEST(Stepper, BoundValueIncrementsLaterAndDecrementsAtOnce) {
    auto person = std::make_shared<vtest::Person>();
    person->setScore(4);
    CVNMacStepper stepper;
    ASSERT_TRUE(stepper.bind("value", person, "score"));
    EXPECT_EQ(stepper.value(), 4); // the initial value arrives through the binding
    stepper.decrementButtonPressed();
    EXPECT_EQ(person->score(), 3);
    EXPECT_EQ(stepper.value(), 3);
    stepper.incrementButtonPressed();
    // The increment has not reached the model yet; the write happens once the main loop runs, so
    // the test has to wait for it.
    EXPECT_EQ(person->score(), 3);
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return person->score() == 4; }));
    EXPECT_EQ(stepper.value(), 4);
}

TEST(Stepper, EnabledBindingIsFollowedUntilUnbound) {
    auto person = std::make_shared<vtest::Person>();
    person->setAge(0);
    CVNMacStepper stepper;
    stepper.show();
    ASSERT_TRUE(stepper.bind("enabled", person, "age"));
    EXPECT_FALSE(stepper.isEnabled());
    EXPECT_EQ(stepper.infoForBinding("enabled").value(platform::kObservedKeyPathKey).toString(), "age");
    QTest::mouseClick(stepper.incrementButton(), Qt::LeftButton);
    EXPECT_EQ(stepper.value(), 0); // a disabled half takes no click

    person->setAge(1);
    EXPECT_TRUE(stepper.isEnabled());
    EXPECT_TRUE(stepper.incrementButton()->isEnabled());
    QTest::mouseClick(stepper.decrementButton(), Qt::LeftButton);
    EXPECT_EQ(stepper.value(), -1);
    person->setAge(0);
    EXPECT_FALSE(stepper.decrementButton()->isEnabled());

    EXPECT_TRUE(stepper.unbind("enabled"));
    EXPECT_TRUE(stepper.infoForBinding("enabled").isEmpty());
    stepper.setEnabled(true);
    // The age ends on 0 after a real change to 2, so a binding still in force would have disabled
    // the stepper.
    person->setAge(0);
    person->setAge(2);
    person->setAge(0);
    EXPECT_TRUE(stepper.isEnabled()); // no longer followed
}

TEST(Stepper, ABindingNamingAToolkitTransformerFindsItWithoutSetUp) {
    // As at start-up: nothing has registered the named transformers yet.
    for (const char* name : {"CVNAddOneToIndexTransformer", "CVNIndexSetIsNotEmptyTransformer",
                             "CVNArrayIsNotEmptyTransformer", "CVNNSDataToNSImageTransformer"})
        platform::ValueTransformer::setValueTransformer(nullptr, name);
    auto person = std::make_shared<vtest::Person>();
    person->setScore(4);
    CVNMacStepper stepper;
    ASSERT_TRUE(stepper.bind("maxValue", person, "score",
                             {{platform::kValueTransformerNameBindingOption, "CVNAddOneToIndexTransformer"}}));
    EXPECT_EQ(stepper.maxValue(), 5);
    // This name was cleared above and no binding here uses it, so the lookup has to bring it back
    // by itself.
    EXPECT_NE(platform::ValueTransformer::valueTransformerForName("CVNArrayIsNotEmptyTransformer"), nullptr);
}
