/*
 * Checks how JobThreads starts, reuses and ends its threads, and that its destructor finishes
 * queued work. The tests hand it work that passes through a Gate, which can hold the work back and
 * records how many calls wait, how many have passed and on which threads. Comparing these counts
 * with the pool's own thread and idle counts shows whether a thread was reused or added.
 */
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "JobThreads.hpp"
#include "Support/EngineFixture.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace std::chrono_literals;

namespace {

// Work that waits until the test opens the gate, noting the threads it ran on.
class Gate {
public:
    // Counts the caller as waiting before it blocks, so a test can tell that work has really
    // started. Once the gate is open the wait returns at once, but the thread and the pass are
    // still recorded.
    void pass()
    {
        std::unique_lock lock(m_mutex);
        m_threads.insert(std::this_thread::get_id());
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
        --m_waiting;
        ++m_passed;
        m_changed.notify_all();
    }
    // The gate stays open from here on; later calls to pass go straight through.
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool waitForWaiting(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 60s, [&] { return m_waiting >= count; });
    }
    // The count covers the whole life of the gate, so a second round of four waits for 8. Returns
    // false after 60 seconds instead of hanging.
    bool waitForPassed(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 60s, [&] { return m_passed >= count; });
    }
    size_t threads()
    {
        const std::lock_guard lock(m_mutex);
        return m_threads.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::thread::id> m_threads;
    int m_waiting = 0;
    int m_passed = 0;
    bool m_open = false;
};

} // namespace

class JobThreadsTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void workOneAfterAnotherRunsOnOneThread()
    {
        JobThreads pool;
        Gate gate;
        gate.open();
        for (int i = 0; i < 20; ++i) {
            pool.run([&] { gate.pass(); });
            QVERIFY(gate.waitForPassed(i + 1));
            // A pass is counted before the thread is idle again. Without this wait, the next work
            // could find no idle thread and get a second one.
            QVERIFY(eventually([&] { return pool.idleCount() == 1; }));
        }
        QCOMPARE(gate.threads(), size_t(1));
    }

    void workThatWaitsGetsThreadsOfItsOwn()
    {
        JobThreads pool;
        Gate gate;
        for (int i = 0; i < 4; ++i)
            pool.run([&] { gate.pass(); });
        // The gate is still closed, so four waiting calls prove four threads at the same time.
        QVERIFY(gate.waitForWaiting(4));
        QCOMPARE(pool.threadCount(), 4);
        gate.open();
        QVERIFY(gate.waitForPassed(4));
        QVERIFY(eventually([&] { return pool.idleCount() == 4; }));
        // Idle again, the same four take the next round.
        for (int i = 0; i < 4; ++i)
            pool.run([&] { gate.pass(); });
        QVERIFY(gate.waitForPassed(8));
        QCOMPARE(gate.threads(), size_t(4));
        QCOMPARE(pool.threadCount(), 4);
    }

    void idleThreadsEnd()
    {
        JobThreads pool(20ms);
        Gate gate;
        gate.open();
        pool.run([&] { gate.pass(); });
        pool.run([&] { gate.pass(); });
        QVERIFY(gate.waitForPassed(2));
        QVERIFY(eventually([&] { return pool.threadCount() == 0; }));
        // A pool without threads makes one again.
        pool.run([&] { gate.pass(); });
        QVERIFY(gate.waitForPassed(3));
    }

    void throwingWorkLeavesTheThreadServing()
    {
        JobThreads pool;
        Gate gate;
        gate.open();
        // An exception that leaves a thread's function ends the program, so the pool has to catch
        // it for this test to go on.
        pool.run([] { throw std::runtime_error("lost"); });
        QVERIFY(eventually([&] { return pool.idleCount() == 1; }));
        pool.run([&] { gate.pass(); });
        QVERIFY(gate.waitForPassed(1));
        QCOMPARE(pool.threadCount(), 1);
    }

    void destructionRunsWhatIsQueued()
    {
        std::atomic<int> ran{0};
        Gate gate;
        {
            // Declared before the pool and so destroyed after it. The other way round, joining the
            // opener would open the gate before the pool's destructor began.
            std::optional<std::jthread> opener;
            JobThreads pool;
            // Work that goes on while the pool goes, and queues more then.
            for (int i = 0; i < 3; ++i)
                pool.run([&] {
                    gate.pass();
                    pool.run([&] { ++ran; });
                });
            QVERIFY(gate.waitForWaiting(3));
            opener.emplace([&] {
                // Gives the destructor time to start while all three pieces of work are still
                // held.
                std::this_thread::sleep_for(20ms);
                gate.open();
            });
        }
        QCOMPARE(ran.load(), 3);
    }
};

QTEST_GUILESS_MAIN(JobThreadsTests)
#include "JobThreadsTests.moc"
