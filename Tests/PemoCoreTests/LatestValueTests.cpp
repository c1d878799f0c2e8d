/*
 * Checks a slot that holds at most one unread value, where a newer publish replaces the older one.
 * The tests cover the notice sent when an empty slot is filled, storing without a notice, a reader
 * that waits for a value, a close or a stop request, and publishers that race. Threads use the
 * slot by reference, so each test joins them before checking the outcome.
 */
#include <QtTest>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "LatestValue.hpp"

using namespace pemo;

class LatestValueTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void publishReportsAnEmptySlotAndNoticesOnlyThen()
    {
        LatestValue<int> slot;
        int notices = 0;
        slot.setNotice([&] { ++notices; });
        QVERIFY(slot.publish(1));
        QVERIFY(!slot.publish(2));
        QVERIFY(!slot.publish(3));
        QCOMPARE(notices, 1);
        QCOMPARE(slot.take(), std::optional(3));
        QVERIFY(!slot.take());
        QVERIFY(slot.publish(4));
        QCOMPARE(notices, 2);
    }

    void storeCombinesWithAnUnreadValueWithoutNotice()
    {
        LatestValue<int> slot;
        int notices = 0;
        slot.setNotice([&] { ++notices; });
        // An empty slot counts as 0, so add(2) leaves 2 and add(5) makes it 7. The result says
        // whether the slot was empty before.
        const auto add = [&](int n) { return slot.store([&](std::optional<int>& unread) { unread = unread.value_or(0) + n; }); };
        QVERIFY(add(2));
        QVERIFY(!add(5));
        QCOMPARE(notices, 0);
        slot.notify();
        QCOMPARE(notices, 1);
        QCOMPARE(slot.take(), std::optional(7));
        // A fill that leaves the slot empty publishes nothing.
        QVERIFY(!slot.store([](std::optional<int>&) {}));
        QVERIFY(!slot.take());
    }

    void nextWaitsAndCloseWakesTheReader()
    {
        LatestValue<int> slot;
        std::optional<int> received;
        std::jthread reader([&] { received = slot.next(); });
        slot.publish(9);
        reader.join();
        QCOMPARE(received, std::optional(9));

        std::atomic<bool> woke = false;
        std::jthread waiting([&] {
            received = slot.next();
            woke = true;
        });
        // May run before or after the reader starts to wait; next() has to return nothing either
        // way. The 9 received earlier must be overwritten by that.
        slot.close();
        waiting.join();
        QVERIFY(woke);
        QVERIFY(!received);
        QVERIFY(!slot.publish(1)); // closed
        QVERIFY(!slot.take());

        LatestValue<int> stopped;
        std::stop_source stop;
        std::jthread stoppedReader([&] { received = stopped.next(stop.get_token()); });
        stop.request_stop();
        stoppedReader.join();
        QVERIFY(!received);
    }

    // However many publishers race, a reader that takes on every notice is never left with
    // a value that no notice announced.
    void concurrentPublishersLeaveNoValueUnnoticed()
    {
        LatestValue<int> slot;
        slot.setNotice([&] { slot.take(); });
        constexpr int threads = 4;
        constexpr int each = 5000;
        std::latch start(threads);
        std::vector<std::jthread> publishers;
        for (int t = 0; t < threads; ++t)
            publishers.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 0; i < each; ++i)
                    slot.publish(t * each + i);
            });
        // Destroying a jthread joins it, so the final take() runs after the last publish.
        publishers.clear();
        QVERIFY(!slot.take());
    }
};

QTEST_GUILESS_MAIN(LatestValueTests)
#include "LatestValueTests.moc"
