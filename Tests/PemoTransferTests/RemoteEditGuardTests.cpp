/*
 * Checks how a remote file's recorded size and modification date are weighed against its present
 * state. The table in compare_data feeds the pure comparison, and later tests run the same
 * verdicts through a backend's stat, first with an in-memory listing and then with one whose stat
 * throws. Together they pin four outcomes: unchanged, changed with the new snapshot, gone, and
 * unverifiable with the error's text.
 */
#include <QtTest>

#include "PemoError.hpp"
#include "RemoteEditGuard.hpp"
#include "Support/ListingBackend.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;
using pemo::testing::ListingBackend;
using Snapshot = RemoteEditGuard::Snapshot;
using Verdict = RemoteEditGuard::Verdict;

namespace {

// Fixed and in UTC, so neither the clock nor the local time zone can shift a result.
const QDateTime T = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// A backend whose stat fails with a chosen error.
class FailingStat : public ListingBackend {
public:
    explicit FailingStat(PemoError error) : m_error(std::move(error)) {}
    FileItem stat(const QString&, std::stop_token) override { throw m_error; }

private:
    PemoError m_error;
};

} // namespace

Q_DECLARE_METATYPE(Snapshot)
Q_DECLARE_METATYPE(std::optional<Snapshot>)
Q_DECLARE_METATYPE(Verdict)

class RemoteEditGuardTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void compare_data()
    {
        QTest::addColumn<Snapshot>("baseline");
        QTest::addColumn<std::optional<Snapshot>>("current");
        QTest::addColumn<Verdict>("expected");
        const Snapshot b{100, T};
        // Dates up to 2000 ms apart in either direction count as equal; at 2500 ms the verdict is
        // changed and carries the current snapshot, not the baseline.
        QTest::newRow("2.0 s later") << b << std::optional(Snapshot{100, T.addMSecs(2000)}) << Verdict::unchanged();
        QTest::newRow("2.0 s earlier") << b << std::optional(Snapshot{100, T.addMSecs(-2000)}) << Verdict::unchanged();
        QTest::newRow("2.5 s later") << b << std::optional(Snapshot{100, T.addMSecs(2500)})
                                     << Verdict::changed(Snapshot{100, T.addMSecs(2500)});
        // Without a baseline date the size alone decides: 100 equals 100, so a date 99 s away is
        // ignored.
        QTest::newRow("no baseline date") << Snapshot{100, std::nullopt} << std::optional(Snapshot{100, T.addSecs(99)})
                                          << Verdict::unchanged();
        QTest::newRow("size changed") << b << std::optional(Snapshot{101, T}) << Verdict::changed(Snapshot{101, T});
        QTest::newRow("gone") << b << std::optional<Snapshot>() << Verdict::gone();
    }
    void compare()
    {
        QFETCH(Snapshot, baseline);
        QFETCH(std::optional<Snapshot>, current);
        QFETCH(Verdict, expected);
        QVERIFY(RemoteEditGuard::compare(baseline, current) == expected);
    }

    void snapshotsAreExact()
    {
        // Equality has none of compare's tolerance: one second apart is already different, and a
        // missing date equals only another missing date.
        QVERIFY(!(Snapshot{100, T} == Snapshot{100, T.addSecs(1)}));
        QVERIFY((Snapshot{100, std::nullopt} == Snapshot{100, std::nullopt}));
        QVERIFY(!(Snapshot{100, std::nullopt} == Snapshot{100, T}));
        QCOMPARE(RemoteEditGuard::snapshot(FileItem{u"f"_s, u"/f"_s, false, false, 9, T, 0644}), (Snapshot{9, T}));
    }

    void checkAgainstTheServer()
    {
        ListingBackend fs;
        fs.addFile(u"/e/doc.txt"_s, "hello", T);
        // "hello" is 5 bytes and the baseline date is 1 s off, within the tolerance; the next
        // baseline has 4 bytes, so size alone makes it changed.
        QVERIFY(RemoteEditGuard::check(fs, u"/e/doc.txt"_s, Snapshot{5, T.addSecs(1)}, {}) == Verdict::unchanged());
        QVERIFY(RemoteEditGuard::check(fs, u"/e/doc.txt"_s, Snapshot{4, T}, {}) == Verdict::changed(Snapshot{5, T}));
        // Counted just before the call, so the difference shows that a missing file costs exactly
        // one stat.
        const int before = fs.statCalls();
        QCOMPARE(RemoteEditGuard::currentSnapshot(fs, u"/e/gone.txt"_s, {}), std::optional<Snapshot>());
        QCOMPARE(fs.statCalls(), before + 1);
        QVERIFY(RemoteEditGuard::check(fs, u"/e/gone.txt"_s, Snapshot{5, T}, {}) == Verdict::gone());
    }

    void unreadableStateIsUnverifiable()
    {
        const PemoError denied = PemoError::permissionDenied(u"/e/doc.txt"_s);
        FailingStat fs(denied);
        // currentSnapshot lets the error through, whereas check turns the same error into a
        // verdict.
        QVERIFY_THROWS_EXCEPTION(PemoError, RemoteEditGuard::currentSnapshot(fs, u"/e/doc.txt"_s, {}));
        const Verdict verdict = RemoteEditGuard::check(fs, u"/e/doc.txt"_s, Snapshot{5, T}, {});
        QVERIFY(verdict == Verdict::unverifiable(*denied.errorDescription()));

        // Cancellation ends as unverifiable too, not as an exception; only the kind is compared,
        // leaving the message open.
        FailingStat cancelled(PemoError::cancelled());
        QCOMPARE(RemoteEditGuard::check(cancelled, u"/x"_s, Snapshot{5, T}, {}).kind, Verdict::Kind::unverifiable);
    }
};

QTEST_GUILESS_MAIN(RemoteEditGuardTests)
#include "RemoteEditGuardTests.moc"
