/*
 * Checks that observable properties notify in a fixed order and that commands report correctly
 * whether they can run. Property tests change a view model whose log collects signals and hook
 * calls as text, so one list comparison proves both the order and the value visible at each step.
 * Command tests hold an execution open with a gate, look at the running state, then open the gate
 * and turn the event loop until the command is idle. That loop must turn for the timers in these
 * coroutines to resume them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include <QCoreApplication>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include "UiKit/Mvvm/AsyncRelayCommand.h"
#include "UiKit/Mvvm/ObservableObject.h"
#include "UiKit/Mvvm/RelayCommand.h"
#include "UiKit/Threading/Dispatcher.h"
#include "support/Await.h"

using namespace TessalineQuillmere::UiKit;

namespace {

class Sample : public ObservableObject {
public:
    TQ_OBSERVABLE_PROPERTY(double, Score, 0.0)
    TQ_OBSERVABLE_PROPERTY(QString, Name)
    TQ_OBSERVABLE_PROPERTY_HOOKED(QString, Error, OnErrorChanged)

    QStringList log;

private:
    // Logs Error() next to the new value, so the entry shows whether the field was already stored
    // when the hook ran.
    void OnErrorChanged(const QString& oldValue, const QString& newValue) {
        log << QStringLiteral("hook %1->%2 stored=%3").arg(oldValue, newValue, Error());
    }
};

// Records every notification with the value visible at that moment.
QStringList Record(Sample& sample) {
    // Both lambdas refer to the sample itself, which is fine because it is also the sender: its
    // connections end when it is destroyed.
    auto* log = &sample.log;
    QObject::connect(&sample, &ObservableObject::PropertyChanging, [log, &sample](const PropertyChangingEventArgs& e) {
        *log << "changing " + e.PropertyName() + " " + QString::number(sample.Score()) + " " + sample.Error();
    });
    QObject::connect(&sample, &ObservableObject::PropertyChanged, [log, &sample](const PropertyChangedEventArgs& e) {
        *log << "changed " + e.PropertyName() + " " + QString::number(sample.Score()) + " " + sample.Error();
    });
    return {};
}

// Handles only events that are already due. A timer with time left does not fire here, so a caller
// that depends on one must also wait.
void SpinEvents(int times = 20) {
    for (int i = 0; i < times; ++i)
        QCoreApplication::processEvents();
}

}  // namespace

TEST(ObservableObject, ChangingThenStoreThenChangedAndNothingWhenEqual) {
    Sample sample;
    Record(sample);
    sample.SetScore(2.5);
    sample.SetScore(2.5);
    // The trailing space is the separator before the empty Error(). The second SetScore(2.5) adds
    // no entry.
    EXPECT_EQ(sample.log, (QStringList{"changing Score 0 ", "changed Score 2.5 "}));

    sample.log.clear();
    sample.SetName(QStringLiteral("a"));
    sample.SetName(QStringLiteral("a"));
    EXPECT_EQ(sample.log.size(), 2);
}

// NaN is unequal to itself, so a setter that relied on a plain == would notify again on each call.
// A count of 2 after two calls shows that NaN over NaN is taken as no change.
TEST(ObservableObject, NaNOverNaNIsSilent) {
    Sample sample;
    Record(sample);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    sample.SetScore(nan);
    sample.SetScore(nan);
    EXPECT_EQ(sample.log.size(), 2);  // one changing + one changed
    EXPECT_TRUE(std::isnan(sample.Score()));
}

TEST(ObservableObject, HookRunsAfterStoreAndBeforeChanged) {
    Sample sample;
    Record(sample);
    sample.SetError(QStringLiteral("x"));
    EXPECT_EQ(sample.log, (QStringList{"changing Error 0 ", "hook ->x stored=x", "changed Error 0 x"}));
}

namespace {
// A view model with its own signal: moc must read the property macros without trouble.
class WithSignals : public ObservableObject {
    Q_OBJECT
public:
    TQ_OBSERVABLE_PROPERTY(int, Count, 0)
    TQ_OBSERVABLE_PROPERTY_HOOKED(QString, Text, OnTextChanged)

signals:
    void TextSeen(const QString& text);

private:
    void OnTextChanged(const QString&, const QString& newValue) { emit TextSeen(newValue); }
};
}  // namespace

TEST(ObservableObject, MacrosLiveBesideQtSignals) {
    WithSignals model;
    QStringList seen;
    // Sender and lambda live on one thread, so the call is direct and the list is filled before
    // SetText returns.
    QObject::connect(&model, &WithSignals::TextSeen, [&](const QString& text) { seen << text; });
    model.SetText("a");
    model.SetCount(3);
    EXPECT_EQ(seen, QStringList{"a"});
    EXPECT_EQ(model.Count(), 3);
}

TEST(ObservableObject, OneCachedArgumentPerPropertyName) {
    Sample first, second;
    const PropertyChangedEventArgs* seen[3] = {};
    int n = 0;
    // Keeps addresses, not copies, because the test is about identity. Three setter calls with
    // three new values fill the array exactly.
    auto keep = [&](const PropertyChangedEventArgs& e) { seen[n++] = &e; };
    QObject::connect(&first, &ObservableObject::PropertyChanged, keep);
    QObject::connect(&second, &ObservableObject::PropertyChanged, keep);
    first.SetScore(1);
    first.SetScore(2);
    second.SetScore(3);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], seen[2]);
    // The same object serves both Sample instances and the property's key, while Score and Name
    // have separate ones.
    EXPECT_EQ(seen[0], Sample::ScoreKey().Changed);
    EXPECT_NE(Sample::ScoreKey().Changed, Sample::NameKey().Changed);
}

TEST(RelayCommand, ExecutesAndAsksItsCondition) {
    bool allowed = false;
    int runs = 0;
    // The condition captures the flag by reference and is asked on each CanExecute call, so
    // changing the flag is enough to change the answer.
    RelayCommand command([&] { ++runs; }, [&] { return allowed; });
    EXPECT_FALSE(command.CanExecute());
    allowed = true;
    EXPECT_TRUE(command.CanExecute());
    command.Execute();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(RelayCommand([] {}).CanExecute());
}

namespace {
// An execution that finishes when the test says so.
struct Gate {
    // Wait() reads this through the gate's address after each sleep, so the gate must outlive the
    // execution that waits on it. If it is already true, Wait() ends without suspending.
    bool open = false;
    QCoro::Task<> Wait() {
        while (!open)
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    }
};
}  // namespace

TEST(AsyncRelayCommand, RunningStateAndNoSecondExecutionByDefault) {
    Gate gate;
    int starts = 0;
    AsyncRelayCommand command([&]() -> QCoro::Task<> {
        ++starts;
        co_await gate.Wait();
    });
    int canExecuteChanges = 0;
    QObject::connect(&command, &Command::CanExecuteChanged, [&] { ++canExecuteChanges; });

    // Runs the coroutine up to its first suspension before returning, so the running state can be
    // checked at once, with no event processing between.
    command.Execute();
    EXPECT_TRUE(command.IsRunning());
    EXPECT_FALSE(command.CanExecute());
    EXPECT_EQ(canExecuteChanges, 1);

    gate.open = true;
    EXPECT_TRUE(tq::test::WaitUntil([&] { return !command.IsRunning(); }));
    EXPECT_TRUE(command.CanExecute());
    // One change when the execution starts and one when it ends.
    EXPECT_EQ(canExecuteChanges, 2);
    EXPECT_EQ(starts, 1);
}

TEST(AsyncRelayCommand, ConcurrentExecutionsStayExecutableAndRunUntilTheLastEnds) {
    Gate first, second;
    Gate* gates[] = {&first, &second};
    int starts = 0;
    // The counter picks the gate: the first execution waits on gates[0] and the second on
    // gates[1], so each can be ended alone.
    AsyncRelayCommand command([&]() -> QCoro::Task<> { co_await gates[starts++]->Wait(); },
                              AsyncRelayCommandOptions::AllowConcurrentExecutions);
    command.Execute();
    EXPECT_TRUE(command.CanExecute());
    command.Execute();
    EXPECT_EQ(starts, 2);

    first.open = true;
    SpinEvents();
    // Gives the first execution's 1 ms sleep time to elapse and the coroutine time to finish.
    // Without this wait, IsRunning() would be true simply because neither execution had ended yet.
    QTest::qWait(20);
    EXPECT_TRUE(command.IsRunning());
    second.open = true;
    EXPECT_TRUE(tq::test::WaitUntil([&] { return !command.IsRunning(); }));
}

TEST(AsyncRelayCommand, CanExecuteConditionIsAsked) {
    bool allowed = false;
    AsyncRelayCommand command([]() -> QCoro::Task<> { co_return; }, [&] { return allowed; });
    EXPECT_FALSE(command.CanExecute());
    allowed = true;
    EXPECT_TRUE(command.CanExecute());
}

TEST(AsyncRelayCommand, FailuresReachTheAwaiterOrTheUnhandledHook) {
    AsyncRelayCommand command([]() -> QCoro::Task<> {
        // Suspending first makes the exception come from a resumed coroutine, not from the call
        // that started it.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        throw std::runtime_error("boom");
    });
    EXPECT_THROW(tq::test::Await(command.ExecuteAsync()), std::runtime_error);
    EXPECT_FALSE(command.IsRunning());

    QString reported;
    // The handler writes to a local of this test, so it has to be removed before the test returns.
    Dispatcher::UIThread().SetUnhandledExceptionHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            reported = e.what();
        }
        return true;
    });
    command.Execute();
    EXPECT_TRUE(tq::test::WaitUntil([&] { return reported == QStringLiteral("boom"); }));
    Dispatcher::UIThread().SetUnhandledExceptionHandler({});
}

#include "MvvmTest.moc"
