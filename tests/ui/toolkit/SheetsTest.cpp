/*
 * Exercises alert sheets and the progress sheet on a real window under a virtual clock, from the
 * call that shows them to their release. Alerts are reached through lastAlert() and the progress
 * controller through current(), because the calls that present them return nothing the tests use.
 * The blocks append names to a log, and the order in that log is what most checks are about. A
 * window shows one sheet at a time, so a sheet that is not ended holds up the next one.
 */
#include "ui/toolkit/MacTunesProgressWindowController.h"
#include "ui/toolkit/PRPAlertView.h"

#include "platform/appkit/Alert.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/appkit/Sheet.h"
#include "platform/appkit/Window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The progress of an operation, observable at "fraction".
class Operation : public platform::Object {
    // The static class info this class needs is defined below, outside the class, and lists
    // "fraction" as a property.
    VELLORA_OBJECT(Operation)
public:
    QVariant fraction() const { return m_fraction; }
    // Stores the value and notifies under the name "fraction". The same name must stand in the
    // class info and in the key path given to the progress controller, or the reports do not reach
    // the sheet.
    void setFraction(const QVariant& v) { setValueNotifying(m_fraction, v, QStringLiteral("fraction")); }
    bool running = true;

private:
    QVariant m_fraction = 0.0;
};

const platform::ClassInfo& Operation::staticClassInfo() {
    // Built once, on first use, with the base class's info as parent.
    static const platform::ClassInfo info = platform::ClassInfoBuilder<Operation>("Operation", platform::Object::staticClassInfo())
                                                .property("fraction", &Operation::fraction, &Operation::setFraction)
                                                .build();
    return info;
}

struct SheetsFixture : ::testing::Test {
    appkit::VirtualClockScope clock;
    appkit::Window window;
    void SetUp() override {
        window.resize(500, 400);
        window.show();
    }
    // Runs before the members are destroyed, so timers and animations left over finish while the
    // window still exists. No event loop runs here, so deferred deletions have to be delivered by
    // hand.
    void TearDown() override {
        clock.settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static QString buttonTitles(appkit::Alert* alert) {
        QStringList titles;
        for (auto* b : alert->buttons())
            titles << b->text();
        return titles.join(',');
    }
};

TEST_F(SheetsFixture, OtherButtonsAndCancelTakeCodesFromOneThousandInOrder) {
    std::vector<std::string> pressed;
    // The name is copied into the block while pressed is captured by reference, so the block may
    // outlive the string but not the list.
    auto blockNamed = [&](std::string name) { return [&pressed, name](PRPAlertView&) { pressed.push_back(name); }; };
    appkit::Alert alert;
    auto view = PRPAlertView::initForNSAlert(&alert, "Title", "Message", {}, "C", blockNamed("C"),
                                             {{{"A", blockNamed("A")}}, {}, {{"B", blockNamed("B")}}});
    EXPECT_EQ(buttonTitles(&alert), "A,C,B"); // the empty entry adds nothing and does not move the numbering
    std::vector<int> codes;
    for (const auto& [code, block] : view->buttonsAndBlocks())
        codes.push_back(code);
    EXPECT_EQ(codes, (std::vector<int>{1000, 1001, 1002}));
    // The codes are fed out of order to show that the code picks the block: 1001 is the cancel
    // button C, placed second, 1000 is A and 1002 is B.
    for (int code : {1001, 1000, 1002})
        view->processReturnCode(code, &alert);
    EXPECT_EQ(pressed, (std::vector<std::string>{"C", "A", "B"}));

    // A cancel button without a block leaves no entry in the table, though the button itself is
    // there.
    appkit::Alert single;
    auto lone = PRPAlertView::initForNSAlert(&single, "T", "M", {}, "OK", nullptr, {});
    EXPECT_EQ(buttonTitles(&single), "OK");
    EXPECT_TRUE(lone->buttonsAndBlocks().empty()); // the press only closes the sheet
}

TEST_F(SheetsFixture, ShownAlertRunsThePressedButtonsBlockWithTextAndSuppression) {
    QString typed;
    bool suppressed = false;
    QVariantMap options{{kPRPAlertViewOptionTextForInputKey, QString()},
                        {kPRPAlertViewOptionSuppressionTextKey, QStringLiteral("Don't ask again")},
                        {kPRPAlertViewOptionSuppressionInitialValueKey, true},
                        {kPRPAlertViewOptionWindow, QVariant::fromValue<QObject*>(&window)}};
    PRPAlertView::showWithTitle("Name the mark", "", options, "Cancel", nullptr,
                                {{{"Save", [&](PRPAlertView& v) {
                                       typed = v.textForInput();
                                       suppressed = v.suppressionButtonChecked();
                                   }}}});
    appkit::Alert* alert = PRPAlertView::lastAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(window.attachedSheet(), alert);
    auto* field = qobject_cast<QLineEdit*>(alert->accessoryView());
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(field->size(), QSize(200, 21));
    EXPECT_TRUE(alert->suppressionButton()->isChecked());
    // Typed after the sheet is up, so the block has to read the field when the button is pressed
    // and not a value taken at the start.
    field->setText("Chorus");
    // Index 0 is "Save", since the first other button comes before the cancel button.
    alert->buttons().at(0)->click();
    EXPECT_EQ(typed, "Chorus");
    EXPECT_TRUE(suppressed);
    EXPECT_EQ(window.attachedSheet(), nullptr);
}

// The recorded blocks keep a pointer to this object, so it has to outlive every run of them.
struct ProgressCalls {
    std::vector<std::string> log;
    MacTunesProgressWindowController::Block record(std::string name) {
        return [this, name](MacTunesProgressWindowController&) { log.push_back(name); };
    }
};

TEST_F(SheetsFixture, AnOperationDoneWithinTheDelayShowsNothing) {
    auto op = std::make_shared<Operation>();
    ProgressCalls calls;
    // The 1.0 is the delay in seconds before a sheet may appear, and the lambda is asked whether
    // the work still runs. Here the work stops at 0.5 s and the clock goes on to 1.1 s, so the
    // answer at the end of the delay is no.
    MacTunesProgressWindowController::presentProgressWindowFromWindow(
        &window, "Importing", op, "fraction", 1.0, [&](auto*) { return op->running; }, calls.record("present"),
        calls.record("cancel"), calls.record("cleanup"));
    clock.advance(0.5);
    op->running = false;
    clock.advance(0.6);
    EXPECT_EQ(window.attachedSheet(), nullptr);
    EXPECT_TRUE(calls.log.empty()); // nothing presented, so no clean-up either
}

TEST_F(SheetsFixture, ProgressFollowsTheFractionAndAFullBarWaitsUntilTheWorkStops) {
    auto op = std::make_shared<Operation>();
    ProgressCalls calls;
    MacTunesProgressWindowController::presentProgressWindowFromWindow(
        &window, "Importing", op, "fraction", 1.0, [&](auto*) { return op->running; }, calls.record("present"),
        calls.record("cancel"), calls.record("cleanup"));
    // Exactly the delay: the work still runs, so the sheet is up and the present block has run.
    clock.advance(1.0);
    auto sheet = MacTunesProgressWindowController::current();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(window.attachedSheet(), sheet->window());
    op->setFraction(0.5);
    // A report does not have to reach the bar within setFraction itself, so the pending work is
    // run before the value is read.
    clock.settle();
    EXPECT_DOUBLE_EQ(sheet->progressValue(), 0.5);
    op->setFraction(QStringLiteral("half")); // not a number: ignored
    clock.settle();
    EXPECT_DOUBLE_EQ(sheet->progressValue(), 0.5);
    op->setFraction(1.0);
    clock.advance(5); // full, still running: the sheet stays and keeps asking
    EXPECT_DOUBLE_EQ(sheet->progressValue(), 1.0);
    EXPECT_EQ(window.attachedSheet(), sheet->window());
    op->running = false; // no further report comes: the repeated check ends the sheet
    clock.advance(1.0);
    EXPECT_EQ(window.attachedSheet(), nullptr);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"present", "cleanup"}));
    // The test's own shared reference has to go first, as it would keep the ended controller
    // alive.
    sheet.reset();
    clock.settle();
    EXPECT_EQ(MacTunesProgressWindowController::current(), nullptr); // let go once ended
}

TEST_F(SheetsFixture, CancelRunsBeforeCleanUp) {
    auto op = std::make_shared<Operation>();
    ProgressCalls calls;
    // With a delay of 0 the sheet is there as soon as the call returns, so current() can be read
    // without moving the clock.
    MacTunesProgressWindowController::presentProgressWindowFromWindow(
        &window, "Importing", op, "fraction", 0, [&](auto*) { return op->running; }, {}, calls.record("cancel"),
        calls.record("cleanup"));
    auto sheet = MacTunesProgressWindowController::current();
    ASSERT_NE(sheet, nullptr);
    sheet->cancelButtonPressed();
    sheet->cancelButtonPressed(); // ended already: nothing more
    EXPECT_EQ(calls.log, (std::vector<std::string>{"cancel", "cleanup"}));
    EXPECT_EQ(window.attachedSheet(), nullptr);
}

TEST_F(SheetsFixture, WorkEndingWithinTheSheetsFirstSecondIsCaught) {
    auto op = std::make_shared<Operation>();
    ProgressCalls calls;
    MacTunesProgressWindowController::presentProgressWindowFromWindow(
        &window, "Importing", op, "fraction", 0, [&](auto*) { return op->running; }, {}, {}, calls.record("cleanup"));
    // The work stops just after the sheet appears and sends no report. The sheet is still up at
    // 0.99 s and gone at 1.01 s, so its end comes from a check one second in, not from a change of
    // the fraction.
    op->running = false;
    clock.advance(0.99);
    EXPECT_NE(window.attachedSheet(), nullptr);
    clock.advance(0.02);
    EXPECT_EQ(window.attachedSheet(), nullptr);
    EXPECT_EQ(calls.log, std::vector<std::string>{"cleanup"});
}

// How a user can dismiss a sheet other than with its buttons.
enum class Dismissal { CloseButton, Escape };
// Both ways go to the sheet widget directly and bypass its buttons, so the sheet itself must turn
// them into a cancel.
void dismiss(QWidget* sheet, Dismissal how) {
    if (how == Dismissal::CloseButton)
        sheet->close(); // the title bar's button and the window manager's close key both arrive as a close
    else
        QTest::keyClick(sheet, Qt::Key_Escape);
}

TEST_F(SheetsFixture, ClosingAnAlertSheetEndsItAsItsCancelButtonDoesAndTheNextSheetComes) {
    for (Dismissal how : {Dismissal::CloseButton, Dismissal::Escape}) {
        SCOPED_TRACE(how == Dismissal::CloseButton ? "close" : "escape");
        std::vector<std::string> ran;
        auto named = [&](std::string n) { return [&ran, n](PRPAlertView&) { ran.push_back(n); }; };
        QVariantMap options{{kPRPAlertViewOptionWindow, QVariant::fromValue<QObject*>(&window)}};
        PRPAlertView::showWithTitle("First", "", options, "Cancel", named("cancel"), {{{"Delete", named("delete")}}});
        // Read before the second call, because lastAlert() then returns the newer alert. QPointer
        // turns null when the alert is deleted, which the end of the round relies on.
        QPointer<appkit::Alert> first = PRPAlertView::lastAlert();
        PRPAlertView::showWithTitle("Second", "", options, "OK", named("second"), {});
        QPointer<appkit::Alert> second = PRPAlertView::lastAlert();
        ASSERT_EQ(window.attachedSheet(), first.data());
        EXPECT_EQ(appkit::Sheets::waitingSheets(&window), 1);

        // The cancel block runs, not "delete", and the waiting sheet is attached before the call
        // returns.
        dismiss(first, how);
        EXPECT_EQ(ran, std::vector<std::string>{"cancel"});
        ASSERT_EQ(window.attachedSheet(), second.data()); // the waiting sheet comes up
        dismiss(second, how); // the only button is its cancel
        EXPECT_EQ(ran, (std::vector<std::string>{"cancel", "second"}));
        EXPECT_EQ(window.attachedSheet(), nullptr);
        clock.settle();
        // An alert deleted with deleteLater stays alive until this event is delivered, so without
        // this line the pointers below could still be set.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(first.isNull()); // released
        EXPECT_TRUE(second.isNull());
    }
}

TEST_F(SheetsFixture, ClosingTheProgressSheetCancelsTheWork) {
    for (Dismissal how : {Dismissal::CloseButton, Dismissal::Escape}) {
        SCOPED_TRACE(how == Dismissal::CloseButton ? "close" : "escape");
        auto op = std::make_shared<Operation>();
        ProgressCalls calls;
        MacTunesProgressWindowController::presentProgressWindowFromWindow(
            &window, "Importing", op, "fraction", 0, [&](auto*) { return op->running; }, {}, calls.record("cancel"),
            calls.record("cleanup"));
        auto sheet = MacTunesProgressWindowController::current();
        ASSERT_NE(sheet, nullptr);
        // The log shows the same order as for the cancel button: the cancel block first, then the
        // clean-up.
        dismiss(sheet->window(), how);
        EXPECT_EQ(calls.log, (std::vector<std::string>{"cancel", "cleanup"}));
        EXPECT_EQ(window.attachedSheet(), nullptr);
        bool later = false;
        // Attaching at once proves that the window was free; a sheet left behind would have put
        // this alert in the queue.
        PRPAlertView::showWithTitle("After", "", {{kPRPAlertViewOptionWindow, QVariant::fromValue<QObject*>(&window)}},
                                    "OK", [&](PRPAlertView&) { later = true; }, {});
        EXPECT_EQ(window.attachedSheet(), PRPAlertView::lastAlert()); // nothing is left waiting
        PRPAlertView::lastAlert()->buttons().at(0)->click();
        EXPECT_TRUE(later);
        // Lets go of the controller before the next round presents its own, so that current()
        // cannot return this one.
        sheet.reset();
        clock.settle();
    }
}

} // namespace
