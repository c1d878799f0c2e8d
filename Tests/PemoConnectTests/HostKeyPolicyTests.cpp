/*
 * Checks how SSH host keys are judged, in three stages: reading a key line into a type and
 * fingerprint, deciding on it with the help of a store and a prompt, and fetching it from a server
 * over TCP. The policy asks and may store the key, whereas the delegate never asks: it refuses an
 * untrusted key and keeps it as pending. A slot whose name ends in _data fills the table for the
 * slot of the same name, which Qt Test then runs once per row. Stores, prompts and peers are local
 * to their test. The machine needs ssh-keygen and loopback sockets, and the silent-peer test takes
 * about 15 seconds.
 */
#include <QtTest>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeTCPPeer.hpp"
#include "PemoError.hpp"
#include "SSH/HostKeyPolicy.hpp"
#include "Support/ErrorOf.hpp"
#include "Support/RecordingKnownHostsStore.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;
using testing::FakeTCPPeer;
using testing::errorOf;
using testing::RecordingKnownHostsStore;
using Clock = std::chrono::steady_clock;

namespace {

// Made by ssh-keygen; its fingerprint as ssh-keygen -l prints it.
const QString ed25519Key = u"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIM4fHcBkkwkEphpXfoFD3BkgoePG//UxKPGrp7aYVYxd"_s;
const QString ed25519Fingerprint = u"SHA256:iR8zTQZ+iHctVoVBCzK+8TU526GSwvJmPhvEmMNmRXM"_s;
// Only has to differ from ed25519Fingerprint: a record holding it makes the store report a changed
// key.
const QString otherFingerprint = u"SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"_s;

// The prompt of a test: answers as told and records every challenge.
struct Prompter {
    // Refuses unless a test sets it, so an unexpected question also makes the check throw.
    bool answer = false;
    // Guards the list while the prompt appends to it; the tests read the list without it, after
    // check has returned.
    std::mutex lock;
    std::vector<HostKeyChallenge> asked;

    // The returned function points back to this object, so the Prompter must outlive the policy
    // that holds it; the tests declare it first. The answer is read when the question comes, not
    // when the function is made.
    HostKeyPolicy::Prompt function()
    {
        return [this](const HostKeyChallenge& challenge, std::stop_token) {
            const std::lock_guard guard(lock);
            asked.push_back(challenge);
            return answer;
        };
    }
};

// The time is taken anew at each call, so a test that compares whole records keeps the one it
// stored instead of building a second.
KnownHost record(const QString& host, qint64 port, const QString& fingerprint)
{
    return KnownHost {host, port, u"ssh-ed25519"_s, fingerprint, QDateTime::currentDateTimeUtc()};
}

} // namespace

// Lets checkRefusal carry a PemoError in a table column. The macro specialises a Qt template and
// therefore stands outside any namespace.
Q_DECLARE_METATYPE(pemo::PemoError)

class HostKeyPolicyTests : public QObject {
    Q_OBJECT

    const testing::ClosedPort m_closedPort; // nobody listens there while the tests run

private Q_SLOTS:
    // An empty fingerprint column marks a text that must give no result at all.
    void fingerprint_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("keyType");
        QTest::addColumn<QString>("fingerprint");

        QTest::newRow("key") << ed25519Key << u"ssh-ed25519"_s << ed25519Fingerprint;
        // Whatever follows the second word is ignored, further blanks included.
        QTest::newRow("with a comment") << ed25519Key + u" user@host and more"_s << u"ssh-ed25519"_s
                                        << ed25519Fingerprint;
        // mid(12) cuts off the 11 characters of the type and one blank, leaving the Base64 data.
        QTest::newRow("several blanks") << u"ssh-ed25519   "_s + ed25519Key.mid(12) << u"ssh-ed25519"_s
                                        << ed25519Fingerprint;
        // The type is simply the first word, neither lower-cased nor compared with the type inside
        // the key data; the fingerprint depends on the data alone.
        QTest::newRow("type kept as written") << u"Weird-Type "_s + ed25519Key.mid(12) << u"Weird-Type"_s
                                              << ed25519Fingerprint;
        QTest::newRow("one word") << u"ssh-ed25519"_s << QString() << QString();
        QTest::newRow("empty") << QString() << QString() << QString();
        // Decoding has to be strict: QByteArray::fromBase64 by default skips characters outside
        // the alphabet and would return a shortened key.
        QTest::newRow("not Base64") << u"ssh-ed25519 AAAA*AAA"_s << QString() << QString();
        QTest::newRow("line break inside") << u"ssh-ed25519 AAAAC3Nza\nC1lZDI1NTE5"_s << QString() << QString();
        // The data has 21 characters, which is no multiple of four, so the last group is
        // incomplete.
        QTest::newRow("padding missing") << u"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5A"_s << QString() << QString();
        // Only a blank separates words; with a tab the whole text is one word and there is no data
        // to hash.
        QTest::newRow("tab is no separator") << u"ssh-ed25519\t"_s + ed25519Key.mid(12) << QString() << QString();
    }
    void fingerprint()
    {
        QFETCH(QString, text);
        QFETCH(QString, keyType);
        QFETCH(QString, fingerprint);

        const auto presented = HostKeyPolicy::fingerprint(text);
        // Leaves here because the checks below dereference the result, which such a row does not
        // have.
        if (fingerprint.isEmpty()) {
            QVERIFY(!presented);
            return;
        }
        QVERIFY(presented);
        QCOMPARE(presented->keyType, keyType);
        QCOMPARE(presented->fingerprint, fingerprint);
    }

    // The text is the one OpenSSH shows, for every kind of key, and always "SHA256:" and 43
    // characters of the Base64 alphabet without padding.
    void fingerprintMatchesOpenSSH_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("ed25519") << u"ed25519"_s;
        QTest::newRow("rsa") << u"rsa"_s;
        QTest::newRow("ecdsa") << u"ecdsa"_s;
    }
    void fingerprintMatchesOpenSSH()
    {
        QFETCH(QString, type);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString key = folder.filePath(u"key"_s);
        // Giving the passphrase with -N keeps ssh-keygen from stopping to ask for one. execute
        // waits for the end and returns the exit code, or a negative number if the program cannot
        // be started, so a missing tool fails here.
        QCOMPARE(QProcess::execute(u"/usr/bin/ssh-keygen"_s, {u"-q"_s, u"-t"_s, type, u"-N"_s, QString(), u"-f"_s, key}), 0);
        QProcess list;
        list.start(u"/usr/bin/ssh-keygen"_s, {u"-l"_s, u"-E"_s, u"sha256"_s, u"-f"_s, key + u".pub"_s});
        QVERIFY(list.waitForFinished());
        // The line reads like "256 SHA256:... comment (ED25519)", so the fingerprint is the second
        // word. value(1) gives an empty string when there is no such word, which fails the
        // comparison below instead of stopping the program.
        const QString expected = QString::fromUtf8(list.readAllStandardOutput()).split(u' ').value(1);

        QFile publicKey(key + u".pub"_s);
        QVERIFY(publicKey.open(QIODevice::ReadOnly));
        const auto presented = HostKeyPolicy::fingerprint(QString::fromUtf8(publicKey.readAll()).trimmed());
        QVERIFY(presented);
        QCOMPARE(presented->fingerprint, expected);
        // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character that takes 43
        // characters, and the 44th would be the padding sign.
        QVERIFY(QRegularExpression(u"^SHA256:[A-Za-z0-9+/]{43}$"_s).match(presented->fingerprint).hasMatch());
    }

    void checkLetsATrustedKeyPassUnasked()
    {
        auto store = std::make_shared<RecordingKnownHostsStore>();
        store->trust(record(u"example.org"_s, 22, ed25519Fingerprint));
        Prompter prompter;
        const HostKeyPolicy policy {store, prompter.function()};

        // The database keeps hosts lower-cased; the letter case of the caller does not matter.
        policy.check(u"Example.ORG"_s, 22, u"ssh-ed25519"_s, ed25519Fingerprint, {});
        QVERIFY(prompter.asked.empty());
        // The one record is the test's own; letting a trusted key pass stores nothing more.
        QCOMPARE(store->trusted().size(), 1);
    }

    void checkStoresAnAcceptedKey()
    {
        auto store = std::make_shared<RecordingKnownHostsStore>();
        Prompter prompter;
        prompter.answer = true;
        const HostKeyPolicy policy {store, prompter.function()};
        // One second of slack, so that a stored time cut to whole seconds would still pass the
        // lower bound.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);

        policy.check(u"Server.Example"_s, 2222, u"ssh-ed25519"_s, ed25519Fingerprint, {});

        QCOMPARE(prompter.asked.size(), size_t(1));
        const HostKeyChallenge& challenge = prompter.asked.front();
        QVERIFY(!challenge.id.isNull());
        // The question shows the host as the caller spelled it, and the record below is handed to
        // the store in the same spelling; ignoring letter case is left to the lookup.
        QCOMPARE(challenge.host, u"Server.Example"_s);
        QCOMPARE(challenge.port, 2222);
        QCOMPARE(challenge.keyType, u"ssh-ed25519"_s);
        QCOMPARE(challenge.fingerprint, ed25519Fingerprint);
        QCOMPARE(challenge.verdict, HostKeyVerdict::unknown());

        const QList<KnownHost> stored = store->trusted();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].host, u"Server.Example"_s);
        QCOMPARE(stored[0].port, 2222);
        QCOMPARE(stored[0].keyType, u"ssh-ed25519"_s);
        QCOMPARE(stored[0].fingerprint, ed25519Fingerprint);
        QVERIFY(stored[0].addedAt >= before && stored[0].addedAt <= QDateTime::currentDateTimeUtc());
        QCOMPARE(store->verdict(u"SERVER.example"_s, 2222, ed25519Fingerprint), HostKeyVerdict::trusted());

        // The next check finds it trusted and asks nothing.
        policy.check(u"server.example"_s, 2222, u"ssh-ed25519"_s, ed25519Fingerprint, {});
        QCOMPARE(prompter.asked.size(), size_t(1));
    }

    void checkRefusal_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<PemoError>("expected");
        // The same "no" from the prompt ends in two different errors, chosen by the verdict the
        // store gave before the question.
        QTest::newRow("unknown key") << false << PemoError::hostKeyRejected();
        // The error names the host in the caller's spelling, not in the lower case of the stored
        // record.
        QTest::newRow("changed key") << true << PemoError::hostKeyChanged(u"Host.Example"_s);
    }
    void checkRefusal()
    {
        QFETCH(bool, known);
        QFETCH(PemoError, expected);
        auto store = std::make_shared<RecordingKnownHostsStore>();
        const KnownHost previous = record(u"host.example"_s, 22, otherFingerprint);
        if (known)
            store->trust(previous);
        Prompter prompter;
        const HostKeyPolicy policy {store, prompter.function()};

        QCOMPARE(errorOf([&] { policy.check(u"Host.Example"_s, 22, u"ssh-ed25519"_s, ed25519Fingerprint, {}); }), expected);
        QCOMPARE(prompter.asked.size(), size_t(1));
        // The changed verdict carries the fingerprint on record, not the one just presented, so
        // that both can be shown side by side.
        QCOMPARE(prompter.asked.front().verdict,
                 known ? HostKeyVerdict::changed(otherFingerprint) : HostKeyVerdict::unknown());
        // Nothing stored; a changed key leaves the stored record as it was.
        QCOMPARE(store->trusted().size(), known ? 1 : 0);
        QCOMPARE(store->allKnownHosts(), known ? QList<KnownHost> {previous} : QList<KnownHost> {});
    }

    // The question gets the caller's token; a stop while it is open ends the check as
    // cancelled whatever the answer, and nothing is stored.
    void checkStoppedWhileAskingIsCancelled()
    {
        auto store = std::make_shared<RecordingKnownHostsStore>();
        std::stop_source caller;
        bool tokenSeen = false;
        // The prompt requests the stop itself and then still answers yes. The check can end as
        // cancelled only if it looks at the token again after the prompt returns and before it
        // stores the key.
        const HostKeyPolicy policy {store, [&](const HostKeyChallenge&, std::stop_token stop) {
                                        // A default-made token would give false here, so this
                                        // shows that the caller's token was passed on.
                                        tokenSeen = stop.stop_possible();
                                        caller.request_stop();
                                        return true;
                                    }};

        QCOMPARE(errorOf([&] {
                     policy.check(u"host"_s, 22, u"ssh-ed25519"_s, ed25519Fingerprint, caller.get_token());
                 }),
                 PemoError::cancelled());
        QVERIFY(tokenSeen);
        QVERIFY(store->allKnownHosts().isEmpty());
    }

    void checkPassesStoreFailures_data()
    {
        QTest::addColumn<bool>("lookupFails");
        QTest::addColumn<bool>("userAsked");
        QTest::newRow("lookup") << true << false;
        QTest::newRow("storing") << false << true;
    }
    void checkPassesStoreFailures()
    {
        QFETCH(bool, lookupFails);
        QFETCH(bool, userAsked);
        auto store = std::make_shared<RecordingKnownHostsStore>();
        store->failLookups = lookupFails;
        // Exactly one of the two store operations fails in each row.
        store->failTrust = !lookupFails;
        Prompter prompter;
        prompter.answer = true;
        const HostKeyPolicy policy {store, prompter.function()};

        // The store's own exception reaches the caller instead of being turned into a PemoError or
        // taken as a refusal.
        QVERIFY_THROWS_EXCEPTION(testing::StoreFailure,
                                 policy.check(u"host"_s, 22, u"ssh-ed25519"_s, ed25519Fingerprint, {}));
        // A failed lookup ends the check before any question; a failed store call comes after the
        // user has already said yes.
        QCOMPARE(prompter.asked.size(), size_t(userAsked ? 1 : 0));
    }

    void delegateLetsATrustedKeyPass()
    {
        auto store = std::make_shared<RecordingKnownHostsStore>();
        store->trust(record(u"host"_s, 22, ed25519Fingerprint));
        HostKeyDelegate delegate(u"HOST"_s, 22, store);
        // validate takes the whole key line and works out the fingerprint itself, where check is
        // given type and fingerprint. Returning without an exception means the key is accepted.
        delegate.validate(ed25519Key + u" comment"_s);
        QVERIFY(!delegate.pending());
    }

    // Every untrusted key is refused and recorded, the last one staying; a store that cannot
    // answer trusts nothing.
    void delegateRecordsEveryUntrustedKey()
    {
        auto store = std::make_shared<RecordingKnownHostsStore>();
        store->trust(record(u"host"_s, 22, otherFingerprint));
        HostKeyDelegate delegate(u"host"_s, 22, store);

        // A changed key gives the same error as an unknown one here, unlike in check; what was
        // presented is read from pending afterwards.
        QCOMPARE(errorOf([&] { delegate.validate(ed25519Key); }), PemoError::hostKeyRejected());
        QCOMPARE(delegate.pending(), (PresentedHostKey {u"ssh-ed25519"_s, ed25519Fingerprint}));

        const QString second = u"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIIWgdY3c9K/Qv6p0A1HmJ0cWnnvZQxkyfE1nYZc8ZsBs"_s;
        QCOMPARE(errorOf([&] { delegate.validate(second); }), PemoError::hostKeyRejected());
        QCOMPARE(delegate.pending(), HostKeyPolicy::fingerprint(second));

        // Nothing was stored for this port, so this key is unknown rather than changed, and each
        // delegate keeps its own pending key.
        HostKeyDelegate onAnotherPort(u"host"_s, 2222, store);
        QCOMPARE(errorOf([&] { onAnotherPort.validate(ed25519Key); }), PemoError::hostKeyRejected());
        QCOMPARE(onAnotherPort.pending(), (PresentedHostKey {u"ssh-ed25519"_s, ed25519Fingerprint}));

        auto failing = std::make_shared<RecordingKnownHostsStore>();
        failing->failLookups = true;
        HostKeyDelegate unanswered(u"host"_s, 22, failing);
        // Unlike check, the delegate does not let StoreFailure through: a failed lookup counts as
        // an untrusted key and is recorded like one.
        QCOMPARE(errorOf([&] { unanswered.validate(ed25519Key); }), PemoError::hostKeyRejected());
        QCOMPARE(unanswered.pending(), (PresentedHostKey {u"ssh-ed25519"_s, ed25519Fingerprint}));
    }

    void delegateRefusesAnUnreadableKeyWithoutRecording()
    {
        auto store = std::make_shared<RecordingKnownHostsStore>();
        HostKeyDelegate delegate(u"host"_s, 22, store);
        QCOMPARE(errorOf([&] { delegate.validate(u"ssh-ed25519"_s); }), PemoError::hostKeyRejected());
        QCOMPARE(errorOf([&] { delegate.validate(u"ssh-ed25519 !!!!"_s); }), PemoError::hostKeyRejected());
        QVERIFY(!delegate.pending());
        // The key is read before the store is consulted, so a text without a fingerprint causes no
        // lookup.
        QCOMPARE(store->lookups(), 0);
    }

    // A peer that accepts the connection and never sends a version line: the probe gives up
    // 15 seconds after connecting and closes the connection.
    void probeOfASilentPeerTimesOut()
    {
        FakeTCPPeer peer(FakeTCPPeer::Behaviour::silent);
        QVERIFY(peer.port() > 0);
        const auto start = Clock::now();
        QCOMPARE(errorOf([&] { HostKeyProbe::fetch(u"127.0.0.1"_s, peer.port(), {}); }),
                 PemoError::hostUnreachable(u"127.0.0.1"_s));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        // At 15 seconds, not sooner and not at the next usual limit, 30 seconds: the margin
        // above is for a busy machine.
        QVERIFY2(elapsed >= 14.5 && elapsed < 29, qPrintable(QString::number(elapsed)));
        // One connection in all: the probe does not try again after its time is up.
        QCOMPARE(peer.accepted(), 1);
        QVERIFY(peer.waitForClientClose(std::chrono::seconds(60)));
    }

    void probeEndsAtOnceWhenStopped()
    {
        FakeTCPPeer peer(FakeTCPPeer::Behaviour::silent);
        std::stop_source stop;
        // The delay lets the probe get under way before the stop arrives. The thread uses the stop
        // source by reference and joins in its destructor, so the source is declared first and
        // outlives it.
        std::jthread stopper([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop.request_stop();
        });
        const auto start = Clock::now();
        QCOMPARE(errorOf([&] { HostKeyProbe::fetch(u"127.0.0.1"_s, peer.port(), stop.get_token()); }),
                 PemoError::cancelled());
        // Before the probe's own 15-second limit.
        QVERIFY(Clock::now() - start < std::chrono::seconds(14));
        // A stopped probe must also close its socket, not just return early.
        QVERIFY(peer.waitForClientClose(std::chrono::seconds(60)));
    }

    void probeOfAPeerThatCloses()
    {
        FakeTCPPeer peer(FakeTCPPeer::Behaviour::close);
        // The connection was made and then ended by the peer, which is reported differently from a
        // host that never answered.
        QCOMPARE(errorOf([&] { HostKeyProbe::fetch(u"127.0.0.1"_s, peer.port(), {}); }), PemoError::connectionLost());
    }

    void probeWithNobodyListening_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("closed port") << u"127.0.0.1"_s << m_closedPort.port();
        // The .invalid top-level domain is reserved and never resolves.
        QTest::newRow("unresolvable host") << u"no-such-host.invalid"_s << 22;
        // Ports end at 65535. Cut to 16 bits, 70000 would become 4464 and the probe would try a
        // real port.
        QTest::newRow("port out of range") << u"127.0.0.1"_s << 70000;
    }
    void probeWithNobodyListening()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        const auto start = Clock::now();
        // All three rows end in the same error, which carries the host as given.
        QCOMPARE(errorOf([&] { HostKeyProbe::fetch(host, port, {}); }), PemoError::hostUnreachable(host));
        // At once, not at the probe's 15-second limit.
        QVERIFY(Clock::now() - start < std::chrono::seconds(14));
    }
};

// Makes a main with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(HostKeyPolicyTests)
#include "HostKeyPolicyTests.moc"
