// Which of the real ssh's questions a bookmark's stored secret answers when the sign-in goes
// through a jump host: a second test sshd of the same user and password, reached through an
// ssh configuration of the test's own. A jump host whose question reads as the server's never
// gets the stored password; the person is asked for both. A key's passphrase answers ssh's
// own question for that key.

#include <QtTest>

#include <QTemporaryDir>

#include <memory>

#include "Support/AppTestSupport.hpp"
#include "Support/PrivateSshHome.hpp"
#include "Support/RunTask.hpp"
#include "Support/TestServers.hpp"

#include "L10n.hpp"
#include "Prompts/PromptTexts.hpp"
#include "State/AppState.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray publicKey(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

} // namespace

class StoredSecretSshdTests : public QObject {
    Q_OBJECT

    std::optional<SshServer> server;
    std::optional<SshServer> jump;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<PrivateSshHome> sshHome;
    std::shared_ptr<ScriptedPrompts> prompts;
    std::shared_ptr<InMemorySecretStore> keychain;
    std::shared_ptr<AppState> state;

    QString sshFolder() const { return QFileInfo(sshHome->knownHostsPath()).path(); }

    // Both servers' keys under every name the configurations below reach them by.
    bool knowBothServers()
    {
        QByteArray lines;
        for (const SshServer* known : {&*server, &*jump}) {
            const QByteArray key = publicKey(known->hostKeyEd25519);
            const QByteArray port = QByteArray::number(known->port);
            lines += "[127.0.0.1]:" + port + ' ' + key + '\n';
            lines += "[localhost]:" + port + ' ' + key + '\n';
        }
        lines += "jump-key " + publicKey(jump->hostKeyEd25519) + '\n';
        return writeFile(sshHome->knownHostsPath(), lines);
    }

private Q_SLOTS:
    void init()
    {
        server = requireSshServer();
        if (!server)
            return;
        jump = requireSshServer(u"sshd-jump"_s);
        if (!jump)
            return;
        folder = std::make_unique<QTemporaryDir>();
        qputenv("PEMO_DB", folder->filePath(u"pemo.sqlite"_s).toUtf8());
        sshHome = std::make_unique<PrivateSshHome>();
        QVERIFY(sshHome->start());
        QVERIFY(knowBothServers());
        prompts = std::make_shared<ScriptedPrompts>();
        keychain = std::make_shared<InMemorySecretStore>();
        state = AppState::create({prompts, std::make_shared<FactoryOpener>(), keychain});
        testing::run(state->start());
    }

    void cleanup()
    {
        if (state)
            state->quit();
        QVERIFY(testing::released(state));
        sshHome.reset();
    }

    // %JUMP% is the jump host's port. `asksAlike` says whether the jump host's question reads
    // exactly as the server's; the questions are those the person is asked, in order.
    void theStoredPasswordAnswersOnlyTheServersQuestion_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QStringList>("questions");
        const QByteArray common = "  PubkeyAuthentication no\n";
        const QString own = u"(pemotest@127.0.0.1) Password: "_s;
        QTest::newRow("ProxyJump, same host on another port")
            << u"files"_s
            << "Host files\n  HostName 127.0.0.1\n  ProxyJump pemotest@127.0.0.1:%JUMP%\n" + common
            << QStringList{own, own};
        QTest::newRow("ProxyJump, the host in capitals")
            << u"localhost"_s << "Host localhost\n  ProxyJump pemotest@LOCALHOST:%JUMP%\n" + common
            << QStringList{u"(pemotest@localhost) Password: "_s, u"(pemotest@localhost) Password: "_s};
        QTest::newRow("ProxyCommand ssh -W")
            << u"files"_s
            << "Host files\n  HostName 127.0.0.1\n"
               "  ProxyCommand /usr/bin/ssh -o PubkeyAuthentication=no -W %h:%p -p %JUMP% pemotest@127.0.0.1\n"
                + common
            << QStringList{own, own};
        QTest::newRow("a jump host of its own name")
            << u"files"_s
            << "Host files\n  HostName 127.0.0.1\n  ProxyJump jump\n" + common
                   + "Host jump\n  HostName 127.0.0.1\n  User pemotest\n  Port %JUMP%\n  HostKeyAlias jump-key\n" + common
            << QStringList{u"(pemotest@jump-key) Password: "_s};
    }

    void theStoredPasswordAnswersOnlyTheServersQuestion()
    {
        if (!server || !jump)
            return;
        QFETCH(QString, host);
        QFETCH(QByteArray, config);
        QFETCH(QStringList, questions);
        config.replace("%JUMP%", QByteArray::number(jump->port));
        QVERIFY(writeFile(sshFolder() + u"/config"_s, config));

        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::systemSSH, server->user, host);
        bookmark.port = server->port;
        testing::run(state->save(bookmark, server->password));
        for (qsizetype i = 0; i < questions.size(); ++i)
            prompts->answers.push_back(AlertAnswer{0, server->password, false});

        std::shared_ptr<RemoteFileSystem> backend;
        QString failure;
        try {
            backend = testing::run(state->connection(bookmark.id));
        } catch (const std::exception&) {
            failure = userMessage(std::current_exception());
        }

        QStringList asked;
        for (const AlertSpec& spec : prompts->asked)
            asked << spec.message + u": "_s + spec.informative;
        QVERIFY2(backend, qPrintable(failure + u"\n"_s + asked.join(u'\n')));
        // Each as a first question: the jump host's and the server's alike are not one asked again.
        QCOMPARE(prompts->asked.size(), size_t(questions.size()));
        for (qsizetype i = 0; i < questions.size(); ++i)
            QCOMPARE(prompts->asked[size_t(i)], PromptTexts::sshSecret(bookmark.host, questions[i]));
    }

    // The key's passphrase answers ssh's own question for that key, as the real ssh words it;
    // the question for the jump host's key of its own goes to the person.
    void theStoredPassphraseAnswersSshsQuestionForTheKey_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("throughJump");
        const QByteArray common = "  PasswordAuthentication no\n  KbdInteractiveAuthentication no\n";
        QTest::newRow("direct") << "Host files\n  HostName 127.0.0.1\n" + common << false;
        QTest::newRow("through a jump host with a key of its own")
            << "Host files\n  HostName 127.0.0.1\n  ProxyJump jump\n" + common
                   + "Host jump\n  HostName 127.0.0.1\n  User pemotest\n  Port %JUMP%\n  HostKeyAlias jump-key\n"
                     "  IdentityFile %JUMPKEY%\n  IdentitiesOnly yes\n"
                   + common
            << true;
    }

    void theStoredPassphraseAnswersSshsQuestionForTheKey()
    {
        if (!server || !jump)
            return;
        QFETCH(QByteArray, config);
        QFETCH(bool, throughJump);
        config.replace("%JUMP%", QByteArray::number(jump->port))
            .replace("%JUMPKEY%", QFile::encodeName(jump->keyEd25519Encrypted));
        QVERIFY(writeFile(sshFolder() + u"/config"_s, config));

        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::systemSSH, server->user, u"files"_s);
        bookmark.port = server->port;
        bookmark.privateKeyPath = server->keyEd25519Encrypted;
        testing::run(state->save(bookmark, server->passphrase));
        if (throughJump)
            prompts->answers.push_back(AlertAnswer{0, jump->passphrase, false});

        std::shared_ptr<RemoteFileSystem> backend;
        QString failure;
        try {
            backend = testing::run(state->connection(bookmark.id));
        } catch (const std::exception&) {
            failure = userMessage(std::current_exception());
        }
        QStringList asked;
        for (const AlertSpec& spec : prompts->asked)
            asked << spec.informative.section(u"\n\n"_s, -1);
        QVERIFY2(backend, qPrintable(failure + u"\n"_s + asked.join(u'\n')));
        const QStringList expected = throughJump
            ? QStringList{u"Enter passphrase for key '%1': "_s.arg(jump->keyEd25519Encrypted)}
            : QStringList();
        QCOMPARE(asked, expected);
    }

    // What ssh shows of a server's keyboard-interactive question, "(<user>@<host>) <text>",
    // asked through the relay by a proxy command in front of the server, with the text of
    // ssh's passphrase question for the bookmark's key. The person is asked; the proxy never
    // hears the passphrase, which answers ssh's own question right after.
    void aServersQuestionQuotingTheKeyGetsNoPassphrase()
    {
        if (!server || !jump)
            return;
        const QString key = server->keyEd25519Encrypted;
        const QString hostile = u"(pemotest@127.0.0.1) Enter passphrase for key '%1': "_s.arg(key);
        QTemporaryDir scripts;
        QVERIFY(scripts.isValid());
        const QString answer = scripts.filePath(u"answer"_s);
        const QString question = scripts.filePath(u"question"_s);
        const QString proxy = scripts.filePath(u"proxy.sh"_s);
        QVERIFY(writeFile(question, hostile.toUtf8()));
        QVERIFY(writeFile(proxy, "#!/bin/sh\n\"$SSH_ASKPASS\" \"$(cat '" + QFile::encodeName(question) + "')\" > '"
                                     + QFile::encodeName(answer) + "'\nexec /usr/bin/nc 127.0.0.1 "
                                     + QByteArray::number(server->port) + "\n"));
        QVERIFY(QFile::setPermissions(proxy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(writeFile(sshFolder() + u"/config"_s,
                          "Host files\n  HostName 127.0.0.1\n  ProxyCommand " + QFile::encodeName(proxy)
                              + "\n  PasswordAuthentication no\n  KbdInteractiveAuthentication no\n"));

        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::systemSSH, server->user, u"files"_s);
        bookmark.port = server->port;
        bookmark.privateKeyPath = key;
        testing::run(state->save(bookmark, server->passphrase));
        prompts->answers.push_back(AlertAnswer{0, u"typed by the person"_s, false});

        std::shared_ptr<RemoteFileSystem> backend;
        QString failure;
        try {
            backend = testing::run(state->connection(bookmark.id));
        } catch (const std::exception&) {
            failure = userMessage(std::current_exception());
        }
        QStringList asked;
        for (const AlertSpec& spec : prompts->asked)
            asked << spec.informative.section(u"\n\n"_s, -1);
        QVERIFY2(backend, qPrintable(failure + u"\n"_s + asked.join(u'\n')));
        QCOMPARE(asked, QStringList{hostile});
        QFile heard(answer);
        QVERIFY(heard.open(QIODevice::ReadOnly));
        QCOMPARE(heard.readAll(), QByteArray("typed by the person\n"));
    }
};

QTEST_GUILESS_MAIN(StoredSecretSshdTests)
#include "StoredSecretSshdTests.moc"
