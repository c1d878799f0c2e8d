/*
 * Checks how a bookmark becomes a connection: which storage region is read from it, and at which
 * point an attempt ends when its kind, secret store, known-hosts store or port does not allow it.
 * The connecting tests take a bookmark from makeBookmark, change a few fields and hand it to
 * ConnectionFactory::connect with a recording secret store and the policy of a Caller. The thrown
 * error gives the outcome; the accounts asked and the two counters in Caller show how far the
 * attempt got. No case expects connect to succeed, so reaching the line after it is a failure.
 */
#include <QtTest>

#include <QUuid>

#include <atomic>
#include <memory>

#include "ConnectionFactory.hpp"
#include "Database.hpp"
#include "L10n.hpp"
#include "RecordingSecretStore.hpp"
#include "SSH/HostKeyPolicy.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

// Test columns keep their values in meta-type storage, so the enums used as column types are
// declared to the meta-type system.
Q_DECLARE_METATYPE(pemo::ProtocolKind)
Q_DECLARE_METATYPE(pemo::AuthMethod)

namespace {

// Fills a whole bookmark from the three values the tests vary; the port follows from the kind. The
// initialiser is positional, so a field added to or moved within Bookmark has to be matched here,
// and neighbours of the same type could swap without a compile error. Tests that need another
// port, id or sign-in method overwrite it on the returned copy.
Bookmark makeBookmark(ProtocolKind kind, const QString& host, const QString& region)
{
    return Bookmark{QUuid::fromString(u"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b"_s),
                    u"Server"_s,
                    kind,
                    host,
                    defaultPort(kind),
                    u"anna"_s,
                    AuthMethod::password,
                    QString(),
                    QString(),
                    QString(),
                    u"#3366FF"_s,
                    u"server.rack"_s,
                    QString(),
                    false,
                    2,
                    QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC),
                    region,
                    false,
                    false,
                    false,
                    TransferVerification::checksum,
                    ExistingFilePolicy::ask,
                    HiddenFilePolicy::ask};
}

// The caller's side of a connection attempt: a host-key policy over a private database and
// an ssh prompt, both counting how often they were asked.
struct Caller {
    // Atomic, so that a question asked on another thread than the test's is counted without a data
    // race.
    std::atomic<int> hostKeyQuestions = 0;
    std::atomic<int> sshQuestions = 0;
    // The callbacks capture this, so the policy must not be used after its Caller is gone. The
    // counters stand first and are therefore initialised before the policy that refers to them.
    ConnectionPolicy policy{std::make_shared<PemoDatabase>(),
                            [this](const HostKeyChallenge&, std::stop_token) {
                                ++hostKeyQuestions;
                                return false;
                            },
                            [this](const SSHPromptRequest&, std::stop_token) -> std::optional<QString> {
                                ++sshQuestions;
                                return std::nullopt;
                            },
                            false};
};

} // namespace

// Each slot ending in _data fills the table for the slot of the same name, which Qt Test runs once
// per row. The stores and counters are locals of that slot, so nothing carries over between rows.
class ConnectionFactoryTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A stored region is returned unchanged, even when the host names another. With none stored,
    // the second label of the host is the region if the first is s3 and a domain follows; hosts
    // that do not fit give us-east-1.
    void regionOfObjectStorage_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("expected");

        QTest::newRow("stored region wins over the host")
            << u"s3.eu-central-1.amazonaws.com"_s << u"ap-south-1"_s << u"ap-south-1"_s;
        QTest::newRow("stored region is taken as it stands")
            << u"minio.local"_s << u" Custom Region "_s << u" Custom Region "_s;
        QTest::newRow("regional endpoint") << u"s3.eu-central-1.amazonaws.com"_s << QString() << u"eu-central-1"_s;
        // The labels are S3, EU-West-3, AmazonAWS and com: the first matches s3 in any letter
        // case, and the second comes back in lower case.
        QTest::newRow("letter case of the host") << u"S3.EU-West-3.AmazonAWS.com"_s << QString() << u"eu-west-3"_s;
        QTest::newRow("Backblaze endpoint")
            << u"s3.us-west-004.backblazeb2.com"_s << QString() << u"us-west-004"_s;
        // The second label here is amazonaws, part of the domain, so it must not be taken for a
        // region although s3 stands in front.
        QTest::newRow("global endpoint names no region") << u"s3.amazonaws.com"_s << QString() << u"us-east-1"_s;
        QTest::newRow("global endpoint in capitals") << u"S3.AMAZONAWS.COM"_s << QString() << u"us-east-1"_s;
        // Splitting at the dots leaves empty parts at both ends and at the doubled dots. Without
        // them the labels are s3, eu-north-1, amazonaws and com, and the second is the region
        // again.
        QTest::newRow("empty labels are dropped")
            << u".s3..eu-north-1..amazonaws.com."_s << QString() << u"eu-north-1"_s;
        QTest::newRow("two labels: a local server") << u"s3.local"_s << QString() << u"us-east-1"_s;
        QTest::newRow("one label") << u"localhost"_s << QString() << u"us-east-1"_s;
        QTest::newRow("address") << u"127.0.0.1"_s << QString() << u"us-east-1"_s;
        QTest::newRow("first label is not s3") << u"storage.eu-west-1.example.com"_s << QString() << u"us-east-1"_s;
        QTest::newRow("dashed legacy endpoint") << u"s3-eu-west-1.amazonaws.com"_s << QString() << u"us-east-1"_s;
        // The space belongs to the first label, which is then not s3. Connecting does trim the
        // host, as networkKindsProbeTheirBackend shows, so the two treat the same text
        // differently.
        QTest::newRow("host is not trimmed for the rule")
            << u" s3.eu-west-1.amazonaws.com"_s << QString() << u"us-east-1"_s;
        QTest::newRow("empty host") << QString() << QString() << u"us-east-1"_s;
    }
    void regionOfObjectStorage()
    {
        QFETCH(QString, host);
        QFETCH(QString, region);
        QFETCH(QString, expected);
        QCOMPARE(ConnectionFactory::region(makeBookmark(ProtocolKind::s3, host, region)), expected);
    }

    // Kinds without a backend fail with the unsupported text before anything else: no
    // secret is read, no host key or ssh question is asked.
    void kindWithoutBackendIsRefusedFirst_data()
    {
        QTest::addColumn<ProtocolKind>("kind");
        QTest::addColumn<QString>("german");
        QTest::addColumn<QString>("english");
        QTest::newRow("Google Drive") << ProtocolKind::googleDrive << u"Google Drive wird noch nicht unterstützt."_s
                                      << u"Google Drive is not supported yet."_s;
        QTest::newRow("OneDrive") << ProtocolKind::oneDrive << u"OneDrive wird noch nicht unterstützt."_s
                                  << u"OneDrive is not supported yet."_s;
        QTest::newRow("Dropbox") << ProtocolKind::dropbox << u"Dropbox wird noch nicht unterstützt."_s
                                 << u"Dropbox is not supported yet."_s;
    }
    void kindWithoutBackendIsRefusedFirst()
    {
        QFETCH(ProtocolKind, kind);
        QFETCH(QString, german);
        QFETCH(QString, english);

        testing::RecordingSecretStore secrets;
        Caller caller;
        // QFAIL leaves the slot, so the checks further down run only after the expected exception.
        // An exception of another type is not caught here and fails the test.
        try {
            ConnectionFactory::connect(makeBookmark(kind, u"127.0.0.1"_s, QString()), secrets, caller.policy, {});
            QFAIL("connect succeeded");
        } catch (const PemoError& error) {
            QCOMPARE(error, PemoError::unsupported(displayName(kind)));
            // The text depends on the language in use, so the row carries both and the test holds
            // in either.
            QCOMPARE(userMessage(error), L10n::current() == L10n::Language::german ? german : english);
        }
        QCOMPARE(secrets.accountsAsked(), QStringList());
        QCOMPARE(caller.hostKeyQuestions.load(), 0);
        QCOMPARE(caller.sshQuestions.load(), 0);
    }

    // Each kind reaches its own backend, with the host trimmed and the stored secret read once;
    // the probe runs before anything is handed out, so a port nobody listens on fails here.
    void networkKindsProbeTheirBackend_data()
    {
        QTest::addColumn<ProtocolKind>("kind");
        QTest::newRow("ftp") << ProtocolKind::ftp;
        QTest::newRow("ftps") << ProtocolKind::ftps;
        QTest::newRow("webdav") << ProtocolKind::webdav;
        QTest::newRow("nextcloud") << ProtocolKind::nextcloud;
        QTest::newRow("s3") << ProtocolKind::s3;
        QTest::newRow("b2") << ProtocolKind::b2;
    }
    void networkKindsProbeTheirBackend()
    {
        QFETCH(ProtocolKind, kind);
        // The tabs and spaces have to be gone by the time of the probe: the expected error names
        // the bare address.
        Bookmark bookmark = makeBookmark(kind, u" \t127.0.0.1\t "_s, QString());
        bookmark.port = 9; // discard: nobody listens there on a test machine
        bookmark.plainHTTP = true;
        testing::RecordingSecretStore secrets;
        // Stored under the account the bookmark itself derives. The check below expects a list
        // with that one name, so a second read in the same attempt would fail it.
        secrets.setSecret(u"secret"_s, bookmark.keychainAccount());
        Caller caller;
        try {
            ConnectionFactory::connect(bookmark, secrets, caller.policy, {});
            QFAIL("connect succeeded");
        } catch (const PemoError& error) {
            QCOMPARE(error, PemoError::hostUnreachable(u"127.0.0.1"_s));
        }
        QCOMPARE(secrets.accountsAsked(), QStringList{bookmark.keychainAccount()});
        QCOMPARE(caller.hostKeyQuestions.load(), 0);
        QCOMPARE(caller.sshQuestions.load(), 0);
    }

    // The store's failure ends the attempt with that very error, for every sign-in method and
    // before anything is contacted; the account asked is the bookmark id's upper-case text.
    void failingSecretStoreEndsTheAttempt_data()
    {
        QTest::addColumn<AuthMethod>("method");
        QTest::newRow("password") << AuthMethod::password;
        QTest::newRow("private key") << AuthMethod::privateKey;
        QTest::newRow("system ssh") << AuthMethod::systemSSH;
    }
    void failingSecretStoreEndsTheAttempt()
    {
        QFETCH(AuthMethod, method);

        Bookmark bookmark = makeBookmark(ProtocolKind::sftp, u"127.0.0.1"_s, QString());
        // The letters in this id are lower case, so the conversion shows: 0a1b2c3d has to be asked
        // for as 0A1B2C3D, and without the braces QUuid prints by default.
        bookmark.id = QUuid::fromString(u"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"_s);
        bookmark.authMethod = method;
        // No such file exists, so reading the key ahead of the secret store would not give the
        // keychain error expected here.
        bookmark.privateKeyPath = u"/nonexistent/id_ed25519"_s;
        testing::RecordingSecretStore secrets;
        // Status and message both have to come out unchanged, which shows that the error is passed
        // on and not wrapped in a PemoError.
        secrets.failure = KeychainError(4, u"The keyring is locked"_s);
        Caller caller;
        try {
            ConnectionFactory::connect(bookmark, secrets, caller.policy, {});
            QFAIL("connect succeeded");
        } catch (const KeychainError& error) {
            QCOMPARE(error.status(), 4);
            QCOMPARE(error.message(), u"The keyring is locked"_s);
        }
        QCOMPARE(secrets.accountsAsked(), QStringList{u"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"_s});
        QCOMPARE(caller.hostKeyQuestions.load(), 0);
        QCOMPARE(caller.sshQuestions.load(), 0);
    }

    // An SFTP bookmark without a known-hosts store could trust no key: refused before
    // anything is contacted (port 9: nobody listens there).
    void sftpWithoutKnownHostsIsRefused()
    {
        Bookmark bookmark = makeBookmark(ProtocolKind::sftp, u"127.0.0.1"_s, QString());
        bookmark.port = 9;
        testing::RecordingSecretStore secrets;
        Caller caller;
        // Only the database goes. Both callbacks stay, so a host-key question would still be
        // counted if the attempt got that far.
        caller.policy.knownHosts.reset();
        try {
            ConnectionFactory::connect(bookmark, secrets, caller.policy, {});
            QFAIL("connect succeeded");
        } catch (const PemoError& error) {
            // Contacting port 9 would end in hostUnreachable, as in the network test above, so
            // this error shows that the refusal came first.
            QCOMPARE(error, PemoError::hostKeyRejected());
        }
        QCOMPARE(caller.hostKeyQuestions.load(), 0);
    }
};

// Runs the slots under a core application, without a display. The moc output is included below
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(ConnectionFactoryTests)
#include "ConnectionFactoryTests.moc"
