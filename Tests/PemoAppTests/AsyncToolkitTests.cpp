// The application's async toolkit: background work, fire-and-forget, worker questions, the
// latest-value delivery, the question queue and superseding flows.

#include <QtTest>

#include <QCoreApplication>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "Async/Ask.hpp"
#include "Async/Background.hpp"
#include "Async/Detach.hpp"
#include "Async/Generation.hpp"
#include "Async/LatestDelivery.hpp"
#include "LatestValue.hpp"
#include "PemoError.hpp"
#include "Prompts/PromptQueue.hpp"
#include "Support/RunTask.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

namespace {

// A coroutine that never completes on its own: resolved by the test through resolve().
class Pending {
public:
    // Stores the token and then suspends until resolve(), unless a value is already there:
    // await_ready then reports true and the coroutine runs straight through. A single handle is
    // kept, so only one caller may wait at a time.
    QCoro::Task<int> wait(std::stop_token stop)
    {
        struct Awaiter {
            Pending* pending;
            bool await_ready() const noexcept { return pending->value.has_value(); }
            void await_suspend(std::coroutine_handle<> handle) { pending->waiter = handle; }
            int await_resume() const { return *pending->value; }
        };
        // Recorded before the suspension, so a test that sees waiter set can rely on stopSeen as
        // well.
        stopSeen = stop;
        co_await Awaiter{this};
        const int result = *value;
        co_return result;
    }
    // Resumes the waiting coroutine inside this call, on the caller's thread. The value has to be
    // set first because await_resume reads it. The handle is cleared before the resume, so a
    // second resolve() cannot resume a finished coroutine. With nobody waiting, only the value is
    // kept.
    void resolve(int result)
    {
        value = result;
        if (auto handle = std::exchange(waiter, nullptr))
            handle.resume();
    }

    std::optional<int> value;
    std::coroutine_handle<> waiter;
    std::stop_token stopSeen;
};

// The throw happens in the work given to background and comes out again at the co_await, so
// callers meet it as a failure of this task.
QCoro::Task<int> failingTask()
{
    auto op = background({}, [](std::stop_token) -> int { throw PemoError::notFound(u"/gone"_s); });
    co_return co_await std::move(op);
}

// The co_return is never reached, but it makes this function a coroutine: the exception is stored
// in the task instead of leaving the call itself.
QCoro::Task<void> failingVoid()
{
    throw std::runtime_error("boom");
    co_return;
}

QCoro::Task<void> quietTask()
{
    co_return;
}

// QCoro tasks start eagerly, so the place in the queue is taken during the call, not when the task
// is awaited. The number is recorded at the moment the turn is granted. The turn is handed back to
// the caller, who ends it by destroying it.
QCoro::Task<PromptQueue::Turn> takeTurn(PromptQueue& queue, std::vector<int>& order, int who)
{
    auto waiting = queue.turn();
    PromptQueue::Turn turn = co_await std::move(waiting);
    order.push_back(who);
    co_return std::move(turn);
}

} // namespace

class AsyncToolkitTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---- background ----

    void backgroundRunsOffTheMainThreadAndResumesOnIt()
    {
        QThread* worker = nullptr;
        std::stop_source source;
        bool tokenPassed = false;
        bool resumedOnMain = false;
        // The coroutine reads its captures through the closure object, so the lambda needs a name
        // that outlives the run; a temporary closure would leave dangling references after the
        // first suspension.
        auto task = [&]() -> QCoro::Task<int> {
            auto op = background(source.get_token(), [&](std::stop_token stop) {
                worker = QThread::currentThread();
                tokenPassed = !stop.stop_requested();
                return 42;
            });
            // What follows this line runs after the switch back from the worker, which is what the
            // next check observes.
            const int value = co_await std::move(op);
            resumedOnMain = QThread::currentThread() == qApp->thread();
            co_return value;
        };
        auto run = task();
        QCOMPARE(testing::run(std::move(run)), 42);
        QVERIFY(worker && worker != qApp->thread());
        QVERIFY(tokenPassed);
        QVERIFY(resumedOnMain);
    }

    // On a busy machine the main thread must not wait for a CPU behind the program's own
    // computing: its threads, and the threads they start to split their work, are nicer than
    // the main thread, also for work nobody awaits. Other background work, which may start a
    // program, keeps the main thread's nice value.
    void computingYieldsToTheMainThread()
    {
        // On Linux the nice value belongs to a thread, and PRIO_PROCESS accepts a thread id, so
        // this reads the value of whichever thread calls it.
        const auto niceness = [] { return getpriority(PRIO_PROCESS, id_t(gettid())); };
        const int mainNice = niceness();
        // All start at the main thread's value, so computing work that never ran would fail the
        // greater-than check below instead of passing by accident.
        std::atomic<int> awaited = mainNice, split = mainNice, unawaited = mainNice, other = mainNice;
        auto computing = computed({}, [&](std::stop_token) {
            awaited = niceness();
            // A new thread inherits the nice value of its creator. Joining at once ensures that
            // split is written before the computation ends.
            std::jthread([&] { split = niceness(); }).join();
        });
        testing::run(std::move(computing));
        std::atomic<bool> ran = false;
        computeInBackground([&] {
            unawaited = niceness();
            // Set last: once the main thread sees ran, unawaited has its final value. There is no
            // task to await here, so this flag is the only sign of completion.
            ran = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(ran, waitMs);
        auto starting = background({}, [&](std::stop_token) { other = niceness(); });
        testing::run(std::move(starting));
        // A higher nice value means a lower priority. The last comparison of this group checks
        // that the main thread was not made nicer along the way.
        QCOMPARE_GT(awaited.load(), mainNice);
        QCOMPARE(split.load(), awaited.load());
        QCOMPARE(unawaited.load(), awaited.load());
        QCOMPARE(other.load(), mainNice);
        QCOMPARE(niceness(), mainNice);
    }

    void backgroundDeliversTheOriginalException()
    {
        auto run = failingTask();
        try {
            testing::run(std::move(run));
            QFAIL("no exception");
        } catch (const PemoError& error) {
            // Compares the whole error, not just its kind, so the path has to survive the change
            // of thread too.
            QCOMPARE(error, PemoError::notFound(u"/gone"_s));
        } catch (...) {
            QFAIL("another exception type than the one thrown");
        }
    }

    void backgroundSeesTheStopOfItsToken()
    {
        std::stop_source source;
        source.request_stop();
        // The token is a parameter, not a capture, so the coroutine frame holds its own copy. It
        // is already stopped when background gets it, which keeps the outcome independent of
        // timing.
        auto task = [](std::stop_token stop) -> QCoro::Task<void> {
            auto op = background(stop, [](std::stop_token inner) { throwIfCancelled(inner); });
            co_await std::move(op);
        };
        auto run = task(source.get_token());
        try {
            testing::run(std::move(run));
            QFAIL("not cancelled");
        } catch (const PemoError& error) {
            QCOMPARE(error.kind(), PemoError::Kind::cancelled);
        }
    }

    // ---- detach ----

    void detachReportsEveryFailureOnTheMainThread()
    {
        std::vector<QString> reported;
        QThread* where = nullptr;
        auto report = [&](std::exception_ptr error) {
            where = QThread::currentThread();
            reported.push_back(userMessage(error));
        };
        // This one fails without ever suspending, while thenFails below has to wait for a worker.
        // That is why "boom" is expected at index 0 and the notFound error at index 1; the quiet
        // task in between adds no entry.
        detach(failingVoid(), report);
        detach(quietTask(), report);
        auto thenFails = []() -> QCoro::Task<void> {
            auto op = failingTask();
            co_await std::move(op);
        };
        detach(thenFails(), report);
        // The wait runs the event loop, which the second failure needs to get back to the main
        // thread.
        QTRY_COMPARE_WITH_TIMEOUT(reported.size(), size_t(2), waitMs);
        QCOMPARE(where, qApp->thread());
        QCOMPARE(reported[0], userMessage(std::make_exception_ptr(std::runtime_error("boom"))));
        QCOMPARE(reported[1], userMessage(std::make_exception_ptr(PemoError::notFound(u"/gone"_s))));
    }

    // ---- ask ----

    void askReturnsTheMainThreadsAnswer()
    {
        Pending pending;
        // Three distinct values tell the outcomes apart: -1 while ask has not returned, -2 for a
        // stop, 7 for the real answer.
        std::atomic<int> answer = -1;
        std::atomic<bool> madeOnMain = false;
        // Declared after the variables it captures, so it is destroyed first: its destructor
        // requests a stop and joins while they still exist, also when a check fails early.
        std::jthread worker([&](std::stop_token stop) {
            answer = ask<int>(stop, [&](std::stop_token question) {
                madeOnMain = QThread::currentThread() == qApp->thread();
                return pending.wait(question);
            }, -2);
        });
        QTRY_VERIFY_WITH_TIMEOUT(pending.waiter, waitMs);
        QVERIFY(madeOnMain);
        // The question is open but unanswered, so the worker must still be blocked inside ask.
        QCOMPARE(answer.load(), -1);
        pending.resolve(7);
        QTRY_COMPARE_WITH_TIMEOUT(answer.load(), 7, waitMs);
    }

    void askRethrowsTheQuestionsException()
    {
        std::atomic<bool> caught = false;
        std::jthread worker([&](std::stop_token stop) {
            try {
                ask<int>(stop, [](std::stop_token) -> QCoro::Task<int> { return failingTask(); }, 0);
            } catch (const PemoError& error) {
                caught = error.kind() == PemoError::Kind::notFound;
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(caught, waitMs);
    }

    void aStopAnswersOnStopAndStopsTheQuestion()
    {
        Pending pending;
        std::atomic<int> answer = -1;
        std::jthread worker([&](std::stop_token stop) {
            answer = ask<int>(stop, [&](std::stop_token question) { return pending.wait(question); }, -2);
        });
        QTRY_VERIFY_WITH_TIMEOUT(pending.waiter, waitMs);
        worker.request_stop();
        QTRY_COMPARE_WITH_TIMEOUT(answer.load(), -2, waitMs);
        // The question learns of the stop (its dialog closes) and may still end later.
        QVERIFY(pending.stopSeen.stop_requested());
        // A late answer finds nobody asking any more. It completes the suspended coroutine but
        // must not replace the -2 already returned.
        pending.resolve(9);
        QCOMPARE(answer.load(), -2);
    }

    void aStopBeforeTheQuestionIsShownNeverShowsIt()
    {
        std::stop_source source;
        source.request_stop();
        std::atomic<bool> made = false;
        std::atomic<int> answer = -1;
        std::thread worker([&] {
            answer = ask<int>(source.get_token(), [&](std::stop_token) -> QCoro::Task<int> {
                made = true;
                return failingTask();
            }, -2);
        });
        // The main thread blocks here without running events, so ask has to return on the stop
        // alone. Events are processed only afterwards, to give a question that was still queued
        // its chance to appear wrongly.
        worker.join();
        QCoreApplication::processEvents();
        QCOMPARE(answer.load(), -2);
        QVERIFY(!made);
    }

    void askRefusesTheMainThread()
    {
        // ask blocks its thread until the main thread answers; called on the main thread it would
        // wait for itself, so it throws instead.
        QVERIFY_THROWS_EXCEPTION(std::logic_error,
                                 ask<int>({}, [](std::stop_token) -> QCoro::Task<int> { return failingTask(); }, 0));
    }

    // ---- latest-value delivery ----

    void oneDeliveryPerPassCarryingTheNewest()
    {
        LatestValue<int> slot;
        std::vector<int> delivered;
        QObject receiver;
        deliverLatest<int>(slot, &receiver, [&](int value) { delivered.push_back(value); });
        // All five values are published before the event loop runs, so a single delivery carrying
        // 5 is expected. The second round, 6 and 7, shows that publishing after a delivery
        // arranges a new one.
        for (int i = 1; i <= 5; ++i)
            slot.publish(i);
        QCoreApplication::processEvents();
        QCOMPARE(delivered, std::vector<int>{5});
        slot.publish(6);
        slot.publish(7);
        QCoreApplication::processEvents();
        QCOMPARE(delivered, (std::vector<int>{5, 7}));
    }

    void aBusyPublisherIsCoalescedAndEndsOnItsNewestValue()
    {
        LatestValue<int> slot;
        std::vector<int> delivered;
        QObject receiver;
        deliverLatest<int>(slot, &receiver, [&](int value) { delivered.push_back(value); });
        constexpr int count = 100000;
        std::thread publisher([&] {
            for (int i = 1; i <= count; ++i)
                slot.publish(i);
        });
        // The loop ends only when the last value arrives, so a lost final delivery would keep it
        // running. Values in between may be skipped.
        while (delivered.empty() || delivered.back() != count)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        publisher.join();
        QVERIFY2(delivered.size() < size_t(count), "every value was delivered: nothing was coalesced");
        // Skipping is allowed, going back is not: an older value may never follow a newer one.
        QVERIFY(std::is_sorted(delivered.begin(), delivered.end()));
    }

    void nothingReachesAReceiverThatIsGone()
    {
        LatestValue<int> slot;
        int delivered = 0;
        {
            QObject receiver;
            deliverLatest<int>(slot, &receiver, [&](int) { ++delivered; });
            // The delivery is still outstanding when the receiver is destroyed at the end of this
            // block; the slot itself lives on.
            slot.publish(1);
        }
        QCoreApplication::processEvents();
        QCOMPARE(delivered, 0);
    }

    // ---- question queue ----

    void turnsAreGivenInArrivalOrderOneAtATime()
    {
        PromptQueue queue;
        std::vector<int> order;
        auto first = takeTurn(queue, order, 1);
        auto second = takeTurn(queue, order, 2);
        auto third = takeTurn(queue, order, 3);
        QCoreApplication::processEvents();
        QCOMPARE(order, std::vector<int>{1});
        // The holder of the turn is not counted: 1 has it, 2 and 3 wait.
        QCOMPARE(queue.waiting(), 2);
        {
            // The finished task yields its turn into this block, and the closing brace destroys
            // it, which lets the next one in line go ahead.
            auto turn = testing::run(std::move(first));
        }
        QTRY_COMPARE_WITH_TIMEOUT(order, (std::vector<int>{1, 2}), waitMs);
        // Arrives while 2 holds the turn and 3 waits, so it must line up behind 3.
        auto fourth = takeTurn(queue, order, 4);
        {
            auto turn = testing::run(std::move(second));
        }
        QTRY_COMPARE_WITH_TIMEOUT(order, (std::vector<int>{1, 2, 3}), waitMs);
        {
            auto turn = testing::run(std::move(third));
        }
        QTRY_COMPARE_WITH_TIMEOUT(order, (std::vector<int>{1, 2, 3, 4}), waitMs);
        {
            auto turn = testing::run(std::move(fourth));
        }
        QVERIFY(!queue.busy());
    }

    // ---- generation ----

    void aNewerFlowSupersedesTheOlder()
    {
        Generation generation;
        const Generation::Ticket first = generation.begin();
        QVERIFY(generation.isCurrent(first));
        const Generation::Ticket second = generation.begin();
        // Beginning a new flow does two things to the old one: it requests a stop on its token and
        // makes its ticket outdated.
        QVERIFY(first.stop.stop_requested());
        QVERIFY(!generation.isCurrent(first));
        QVERIFY(generation.isCurrent(second));
        // Ends the current flow without starting another, so afterwards neither ticket is current.
        generation.stop();
        QVERIFY(!generation.isCurrent(second));
    }
};

QTEST_GUILESS_MAIN(AsyncToolkitTests)
#include "AsyncToolkitTests.moc"
