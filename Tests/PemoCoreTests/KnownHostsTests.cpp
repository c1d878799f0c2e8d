/*
 * Checks how a verdict on a host key follows from the stored record, and how such a record
 * compares, hashes and turns into JSON. Two stores override the four methods of KnownHostsStore:
 * one keeps its records in a map and logs lookups, the other throws from its lookup. Both inherit
 * verdict(), so the tests run the shared decision and watch it through knownHost(). Rows come from
 * the function with the suffix _data, which Qt Test calls before the test of the same name.
 */
#include <QtTest>

#include <map>
#include <stdexcept>

#include "KnownHosts.hpp"
#include "PemoError.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

// Lets both types travel through the data tables, since addColumn and QFETCH carry their values by
// meta-type.
Q_DECLARE_METATYPE(pemo::HostKeyVerdict)
Q_DECLARE_METATYPE(pemo::KnownHost)

namespace QTest {
// QCOMPARE calls this to print both sides when they differ. Qt Test releases the returned text
// with delete[], so each branch hands out a fresh qstrdup copy and not a literal.
template <> char* toString(const pemo::HostKeyVerdict& verdict)
{
    switch (verdict.kind()) {
    case pemo::HostKeyVerdict::Kind::trusted:
        return qstrdup("trusted");
    case pemo::HostKeyVerdict::Kind::unknown:
        return qstrdup("unknown");
    case pemo::HostKeyVerdict::Kind::changed:
        // The temporary byte array lives until the end of the full expression, so qstrdup copies
        // it in time. For changed(G) the text is "changed(" followed by G and ")".
        return qstrdup(("changed(" + verdict.previousFingerprint().value_or(QString()).toUtf8() + ")").constData());
    }
    return qstrdup("?");
}
} // namespace QTest

namespace {

// The fingerprint most records are stored with. It contains capitals, so F.toLower() is a
// different text, which the row on case relies on.
const QString F = u"SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU"_s;
const QString G = u"SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s"_s;

// Fixing the zone to UTC keeps the serialised date the same on machines in different time zones.
QDateTime utc(int year, int month, int day, int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), QTimeZone::utc());
}

// A plain store keyed exactly by what it is given, so the tests see which host text the
// verdict asks for. It records every lookup.
class MemoryStore : public KnownHostsStore {
public:
    std::optional<KnownHost> knownHost(const QString& host, qint64 port) override
    {
        // Logged before the search, so a miss counts as a lookup too.
        lookups.append({host, port});
        const auto it = records.find({host, port});
        if (it == records.end())
            return std::nullopt;
        return it->second;
    }
    // Overwrites the record under the same host and port, where a plain insert would keep the old
    // one. The host is not lower-cased here, so a test has to store it in the form verdict() will
    // ask for.
    void trust(const KnownHost& host) override { records.insert_or_assign({host.host, host.port}, host); }
    void forget(const QString& host, qint64 port) override { records.erase({host, port}); }
    QList<KnownHost> allKnownHosts() override
    {
        QList<KnownHost> all;
        for (const auto& [key, record] : records)
            all << record;
        return all;
    }

    std::map<std::pair<QString, qint64>, KnownHost> records;
    QList<std::pair<QString, qint64>> lookups;
};

// A store whose lookup fails the way a busy database would.
class FailingStore : public KnownHostsStore {
public:
    // Holding an exception_ptr lets one class throw errors of unrelated types without slicing
    // them.
    explicit FailingStore(std::exception_ptr error) : m_error(std::move(error)) {}
    // The rethrow does not return, so no result is needed. The pointer must not be null.
    std::optional<KnownHost> knownHost(const QString&, qint64) override { std::rethrow_exception(m_error); }
    void trust(const KnownHost&) override {}
    void forget(const QString&, qint64) override {}
    QList<KnownHost> allKnownHosts() override { return {}; }

private:
    std::exception_ptr m_error;
};

// Does not derive from PemoError. Its extra member shows whether the very same type arrives at the
// caller.
struct DatabaseError : std::runtime_error {
    DatabaseError() : std::runtime_error("database is locked") {}
    int code = 5;
};

// The date is fixed, so two calls with the same arguments give equal records. The equality and
// hash tests depend on that.
KnownHost record(const QString& host, qint64 port, const QString& keyType, const QString& fingerprint)
{
    return KnownHost{host, port, keyType, fingerprint, utc(2024, 3, 5, 14, 7, 9, 250)};
}

} // namespace

class KnownHostsTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The store holds one record, files.example.org on port 22 with F. Each row varies either the
    // question put to it or the key type stored in that record.
    void verdict_data()
    {
        QTest::addColumn<QString>("storedKeyType");
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<HostKeyVerdict>("expected");
        const QString ed = u"ssh-ed25519"_s;
        QTest::newRow("same host, port, fingerprint")
            << ed << u"files.example.org"_s << qint64(22) << F << HostKeyVerdict::trusted();
        QTest::newRow("host with capitals") << ed << u"Files.EXAMPLE.org"_s << qint64(22) << F
                                            << HostKeyVerdict::trusted();
        QTest::newRow("other port") << ed << u"files.example.org"_s << qint64(2222) << F
                                    << HostKeyVerdict::unknown();
        QTest::newRow("other host") << ed << u"files2.example.org"_s << qint64(22) << F
                                    << HostKeyVerdict::unknown();
        // The leading space stays in the lookup key, so the record is missed and the answer is
        // unknown.
        QTest::newRow("host not trimmed") << ed << u" files.example.org"_s << qint64(22) << F
                                          << HostKeyVerdict::unknown();
        // The verdict carries the stored fingerprint F, not the presented G.
        QTest::newRow("other fingerprint") << ed << u"files.example.org"_s << qint64(22) << G
                                           << HostKeyVerdict::changed(F);
        QTest::newRow("fingerprint differs only in case")
            << ed << u"files.example.org"_s << qint64(22) << F.toLower() << HostKeyVerdict::changed(F);
        // An empty fingerprint is a mismatch like another, not a sign that no record exists.
        QTest::newRow("empty fingerprint") << ed << u"files.example.org"_s << qint64(22) << QString()
                                           << HostKeyVerdict::changed(F);
        // verdict() is not given a key type, so a record stored as ssh-rsa still matches on the
        // fingerprint alone.
        QTest::newRow("stored under another key type") << u"ssh-rsa"_s << u"files.example.org"_s << qint64(22)
                                                       << F << HostKeyVerdict::trusted();
    }
    void verdict()
    {
        QFETCH(QString, storedKeyType);
        QFETCH(QString, host);
        QFETCH(qint64, port);
        QFETCH(QString, fingerprint);
        QFETCH(HostKeyVerdict, expected);
        MemoryStore store;
        store.trust(record(u"files.example.org"_s, 22, storedKeyType, F));
        QCOMPARE(store.verdict(host, port, fingerprint), expected);
        // Exactly one lookup, with the host lower-cased and nothing else changed.
        QCOMPARE(store.lookups.size(), 1);
        QCOMPARE(store.lookups[0].first, host.toLower());
        QCOMPARE(store.lookups[0].second, port);
    }

    // Folding only ASCII would turn the host into "Übersee.example" and miss the record, giving
    // unknown in place of trusted.
    void verdictLowerCasesBeyondAscii()
    {
        MemoryStore store;
        store.trust(record(u"übersee.example"_s, 22, u"ssh-ed25519"_s, F));
        QCOMPARE(store.verdict(u"ÜBERSEE.Example"_s, 22, F), HostKeyVerdict::trusted());
        QCOMPARE(store.lookups.last().first, u"übersee.example"_s);
    }

    void trustReplacesTheRecordOfTheSameHostAndPort()
    {
        MemoryStore store;
        store.trust(record(u"h"_s, 22, u"ssh-ed25519"_s, F));
        store.trust(record(u"h"_s, 2222, u"ssh-ed25519"_s, F));
        store.trust(record(u"h"_s, 22, u"ecdsa-sha2-nistp256"_s, G));
        // Three calls leave two records: the third has the host and port of the first and replaces
        // its key type and fingerprint, while port 2222 is untouched.
        QCOMPARE(store.allKnownHosts().size(), 2);
        QCOMPARE(store.verdict(u"h"_s, 22, G), HostKeyVerdict::trusted());
        QCOMPARE(store.verdict(u"h"_s, 22, F), HostKeyVerdict::changed(G));
        QCOMPARE(store.verdict(u"h"_s, 2222, F), HostKeyVerdict::trusted());
        store.forget(u"h"_s, 22);
        // After forget() the host counts as never seen, so the answer is unknown and not changed.
        QCOMPARE(store.verdict(u"h"_s, 22, G), HostKeyVerdict::unknown());
    }

    void failingLookupFailsTheVerdictWithTheSameError()
    {
        FailingStore pemoStore(std::make_exception_ptr(PemoError::generic(u"disk I/O error"_s)));
        try {
            pemoStore.verdict(u"h"_s, 22, F);
            // Reached only if verdict() returns. An error swallowed on the way and reported as
            // unknown would end up here.
            QFAIL("a verdict came out of a failed lookup");
        } catch (const PemoError& error) {
            QCOMPARE(error, PemoError::generic(u"disk I/O error"_s));
        }

        FailingStore foreignStore(std::make_exception_ptr(DatabaseError()));
        try {
            foreignStore.verdict(u"h"_s, 22, F);
            QFAIL("a verdict came out of a failed lookup");
        } catch (const DatabaseError& error) {
            // Code and text both survive, so the error was passed on as it was and not wrapped or
            // translated.
            QCOMPARE(error.code, 5);
            QCOMPARE(QByteArray(error.what()), QByteArray("database is locked"));
        }
    }

    void verdictEquality()
    {
        QCOMPARE(HostKeyVerdict::trusted(), HostKeyVerdict::trusted());
        QCOMPARE(HostKeyVerdict::changed(F), HostKeyVerdict::changed(F));
        QVERIFY(HostKeyVerdict::changed(F) != HostKeyVerdict::changed(G));
        QVERIFY(HostKeyVerdict::trusted() != HostKeyVerdict::unknown());
        // The kind takes part in the comparison, so changed with an empty previous fingerprint
        // stays apart from unknown.
        QVERIFY(HostKeyVerdict::changed(QString()) != HostKeyVerdict::unknown());
        QCOMPARE(HostKeyVerdict::changed(F).previousFingerprint(), std::optional<QString>(F));
        QVERIFY(!HostKeyVerdict::trusted().previousFingerprint().has_value());
        QVERIFY(!HostKeyVerdict::unknown().previousFingerprint().has_value());
    }

    void identity()
    {
        // The id keeps the capitals of the host, unlike the lookup. An IPv6 address gets no
        // brackets, so "::1" on port 22 becomes "::1:22".
        QCOMPARE(record(u"Files.example.org"_s, 2222, u"ssh-ed25519"_s, F).id(), u"Files.example.org:2222"_s);
        QCOMPARE(record(u"::1"_s, 22, u"ssh-ed25519"_s, F).id(), u"::1:22"_s);
    }

    // Each row differs from the base in exactly one field, so a field left out of the comparison
    // fails under its own name.
    void equalityAndHashTakeEveryField_data()
    {
        QTest::addColumn<KnownHost>("other");
        const KnownHost base = record(u"h"_s, 22, u"ssh-ed25519"_s, F);
        KnownHost changed = base;
        // Records compare hosts by case, although verdict() lower-cases the host it looks up.
        changed.host = u"H"_s;
        QTest::newRow("host") << changed;
        changed = base;
        changed.port = 23;
        QTest::newRow("port") << changed;
        changed = base;
        changed.keyType = u"ssh-rsa"_s;
        QTest::newRow("keyType") << changed;
        changed = base;
        changed.fingerprint = G;
        QTest::newRow("fingerprint") << changed;
        changed = base;
        // One millisecond, from .250 to .251, is enough to make the records unequal.
        changed.addedAt = base.addedAt.addMSecs(1);
        QTest::newRow("addedAt") << changed;
    }
    void equalityAndHashTakeEveryField()
    {
        QFETCH(KnownHost, other);
        const KnownHost base = record(u"h"_s, 22, u"ssh-ed25519"_s, F);
        QVERIFY(base != other);
        QCOMPARE(base, record(u"h"_s, 22, u"ssh-ed25519"_s, F));
        QCOMPARE(qHash(base), qHash(record(u"h"_s, 22, u"ssh-ed25519"_s, F)));
        // The repeated base collapses and the other record stays, which needs hash and equality to
        // agree.
        const QSet<KnownHost> set{base, other, base};
        QCOMPARE(set.size(), 2);
    }

    void serialisedForm()
    {
        const KnownHost host = record(u"files.example.org"_s, 2222, u"ssh-ed25519"_s, F);
        const Json json = host;
        // Comparing the whole text also pins the order of the keys and the milliseconds in the
        // date.
        QCOMPARE(QString::fromStdString(json.dump()),
                 u"{\"host\":\"files.example.org\",\"port\":2222,\"keyType\":\"ssh-ed25519\","
                 u"\"fingerprint\":\"SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU\","
                 u"\"addedAt\":\"2024-03-05 14:07:09.250\"}"_s);
        QCOMPARE(json.get<KnownHost>(), host);
    }

    void recordLackingAKeyIsUnreadable_data()
    {
        QTest::addColumn<QString>("key");
        for (const char* key : {"host", "port", "keyType", "fingerprint", "addedAt"})
            QTest::newRow(key) << QString::fromLatin1(key);
    }
    void recordLackingAKeyIsUnreadable()
    {
        QFETCH(QString, key);
        // Starts from a complete record, so the one erased key is the only possible cause of the
        // exception.
        Json json = record(u"h"_s, 22, u"ssh-ed25519"_s, F);
        json.erase(key.toStdString());
        QVERIFY_THROWS_EXCEPTION(Json::exception, json.get<KnownHost>());
    }

    void recordWithWrongValuesIsUnreadable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("port as text")
            << u"{\"host\":\"h\",\"port\":\"22\",\"keyType\":\"k\",\"fingerprint\":\"f\",\"addedAt\":\"2024-03-05 14:07:09.250\"}"_s;
        QTest::newRow("host null")
            << u"{\"host\":null,\"port\":22,\"keyType\":\"k\",\"fingerprint\":\"f\",\"addedAt\":\"2024-03-05 14:07:09.250\"}"_s;
        QTest::newRow("date unreadable")
            << u"{\"host\":\"h\",\"port\":22,\"keyType\":\"k\",\"fingerprint\":\"f\",\"addedAt\":\"yesterday\"}"_s;
        QTest::newRow("not an object") << u"[\"h\",22]"_s;
    }
    void recordWithWrongValuesIsUnreadable()
    {
        QFETCH(QString, text);
        // Parsing stands outside the expected throw, so only the conversion to KnownHost can
        // satisfy the check.
        const Json json = Json::parse(text.toStdString());
        QVERIFY_THROWS_EXCEPTION(Json::exception, json.get<KnownHost>());
    }
};

// Supplies a main() without a GUI application. The moc output is included below because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(KnownHostsTests)
#include "KnownHostsTests.moc"
