// A window's session end to end against the test sshd: a folder of 200 files uploaded and
// downloaded again through the session's preparation and the real engine over SFTP, each
// copy identical to its original by SHA-256.

#include <QtTest>

#include <QCryptographicHash>
#include <QRandomGenerator>

#include "../Support/SshConnections.hpp"
#include "SessionTestSupport.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int fileCount = 200;

class SftpOpener final : public ConnectionOpener {
public:
    explicit SftpOpener(SshServer server) : m_server(std::move(server)) {}
    std::shared_ptr<RemoteFileSystem> open(const Bookmark&, SecretStore&, const ConnectionPolicy&,
                                           std::stop_token) override
    {
        return connectSftpWithPassword(m_server);
    }

private:
    const SshServer m_server;
};

QByteArray sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

} // namespace

class SessionSshdTests : public QObject {
    Q_OBJECT

    std::optional<SshServer> server;

    static bool allCompleted(const AppState& state, qsizetype count)
    {
        const TransferQueueView& queue = state.transfers();
        qsizetype done = 0;
        for (const TransferSnapshot& snapshot : queue) {
            if (snapshot.record.state == TransferState::failed)
                qFatal("a transfer failed: %s", qPrintable(snapshot.record.errorMessage.value_or(QString())));
            done += snapshot.record.state == TransferState::completed;
        }
        return done == count;
    }

private Q_SLOTS:
    void init() { server = requireSshServer(); }

    void aFolderGoesUpAndComesBackIdentical()
    {
        if (!server)
            return;
        QTemporaryDir folder;
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", folder.path().toUtf8());
        qputenv("PEMO_DB", folder.filePath(u"pemo.sqlite"_s).toUtf8());
        auto state = AppState::create(
            {std::make_shared<ScriptedPrompts>(), std::make_shared<SftpOpener>(*server), std::make_shared<InMemorySecretStore>()});
        testing::run(state->start());

        const QString remoteRoot = server->home + u"/session-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        auto fs = connectSftpWithPassword(*server);
        fs->createDirectories(remoteRoot, {});

        const QString bulk = folder.filePath(u"bulk"_s);
        QRandomGenerator random(27);
        QMap<QString, QByteArray> sums; // by path below the folder
        for (int i = 0; i < fileCount; ++i) {
            const QString relative = (i % 4 == 0 ? u"sub/"_s : QString()) + u"file-%1.bin"_s.arg(i, 3, 10, QChar(u'0'));
            QByteArray data(qsizetype(random.bounded(1, 40'000)), Qt::Uninitialized);
            for (char& byte : data)
                byte = char(random.bounded(256));
            writeFile(bulk + u"/"_s + relative, data);
            sums.insert(relative, sha256(bulk + u"/"_s + relative));
        }

        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, server->user, server->host);
        bookmark.port = server->port;
        bookmark.remoteStartPath = remoteRoot;
        testing::run(state->save(bookmark, std::nullopt));
        auto session = SessionModel::create(state);
        session->connect(bookmark);
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), SessionModel::Status::connected(), 30000);

        session->upload({bulk});
        QTRY_VERIFY_WITH_TIMEOUT(allCompleted(*state, fileCount), 120000);
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(session->remoteItems()), QStringList{u"bulk"_s}, 30000);

        const QString back = folder.filePath(u"back"_s);
        QDir().mkpath(back);
        session->download(session->remoteItems(), back);
        QTRY_VERIFY_WITH_TIMEOUT(allCompleted(*state, 2 * fileCount), 120000);

        for (auto sum = sums.cbegin(); sum != sums.cend(); ++sum)
            QCOMPARE(sha256(back + u"/bulk/"_s + sum.key()), sum.value());
        QVERIFY(state->prompts().queue().waiting() == 0);

        session->close();
        QVERIFY(testing::released(session));
        QVERIFY(testing::released(state));
        fs->removeRecursively(fs->stat(remoteRoot, {}), {});
        fs->disconnect();
        qputenv("HOME", oldHome);
    }
};

QTEST_GUILESS_MAIN(SessionSshdTests)
#include "SessionSshdTests.moc"
