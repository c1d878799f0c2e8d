// The program a power-cut test runs under the cut library: it keeps a database, a queue of
// transfers over the test sshd, settings and bookmarks in one folder, and says on its standard
// output what each call it made has acknowledged, at the moment the call returned.
//
//   PowerCutDriver work   <folder> <sources> <remote folder> <host> <port> <user> <key> <host key>
//   PowerCutDriver resume <folder> <sources> <remote folder> <host> <port> <user> <key> <host key>
//
//   PowerCutDriver replace <folder> <local file> <remote file> <host> <port> <user> <key> <host key>
//   PowerCutDriver cancel  <folder> - - <host> <port> <user> <key> <host key>
//
// A last argument "system-ssh" reaches the server through the system's ssh instead of libssh.
//
// "work" restores the queue and then, round by round, saves the settings, saves a bookmark and
// queues uploads of <sources>/up-* and downloads of <remote folder>/down-* into <folder>/down,
// then waits for the queue. "resume" restores the queue, resumes it and waits for it. "replace"
// queues one upload over the remote file and waits for it; "cancel" restores the queue, cancels
// every transfer that has not ended and waits for the queue. Lines:
//   settings <n>     the settings with defaultConcurrentTransfers n are saved
//   bookmark <id>    the bookmark is saved
//   queued <id>…     these transfers are in the store
//   idle             every transfer has ended

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "ActivityLog.hpp"
#include "Database.hpp"
#include "PemoError.hpp"
#include "SSH/HostKeyPolicy.hpp"
#include "SSH/SFTPFileSystem.hpp"
#include "SSH/SystemSSHFileSystem.hpp"
#include "TransferEngine.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int rounds = 4;

void say(const QString& line)
{
    const QByteArray text = line.toUtf8() + '\n';
    [[maybe_unused]] const ssize_t written = ::write(1, text.constData(), size_t(text.size()));
}

Bookmark bookmarkNumbered(int round)
{
    return Bookmark{QUuid::createUuid(), u"Server %1"_s.arg(round), ProtocolKind::sftp, u"files.example.org"_s, 22,
                    u"anna"_s, AuthMethod::password, QString(), u"/srv"_s, QString(), u"#3366FF"_s, u"server.rack"_s,
                    QString(), false, 2, QDateTime::currentDateTimeUtc(), QString(), false, false, false,
                    TransferVerification::checksum, ExistingFilePolicy::ask, HiddenFilePolicy::ask};
}

TransferRecord recordOf(const QUuid& bookmarkID, TransferDirection direction, const QString& localPath,
                        const QString& remotePath)
{
    return TransferRecord{QUuid::createUuid(), bookmarkID, direction, localPath, remotePath, 0, 0,
                          TransferState::pending, TransferPriority::normal, std::nullopt,
                          QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt, std::nullopt};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 10 && !(args.size() == 11 && args[10] == u"system-ssh"_s))
        return 2;
    const bool systemSSH = args.size() == 11;
    const QString mode = args[1];
    const QDir folder(args[2]);
    const QDir sources(args[3]);
    const QString remote = args[4];
    const QString host = args[5];
    const int port = args[6].toInt();
    const QString user = args[7];
    const QString key = args[8];
    QFile hostKeyFile(args[9]);
    if (!hostKeyFile.open(QIODevice::ReadOnly))
        return 2;
    const QString hostKey = QString::fromUtf8(hostKeyFile.readAll()).trimmed();
    const auto presented = HostKeyPolicy::fingerprint(hostKey);
    if (!presented)
        return 2;
    // For the system's ssh, outside the folder: it is no state of the program's.
    QTemporaryDir sshFolder;
    const QString knownHostsPath = sshFolder.filePath(u"known_hosts"_s);
    {
        QFile known(knownHostsPath);
        if (!known.open(QIODevice::WriteOnly))
            return 2;
        known.write(u"[%1]:%2 %3\n"_s.arg(host).arg(port).arg(hostKey.left(hostKey.lastIndexOf(u' '))).toUtf8());
    }
    auto knownHosts = std::make_shared<PemoDatabase>();
    knownHosts->trust(KnownHost{host, port, presented->keyType, presented->fingerprint, QDateTime::currentDateTimeUtc()});
    const QUuid serverID(u"6c7f2f64-3c55-4a0e-9a59-2f6c1a3b5d10"_s);

    auto database = std::make_shared<PemoDatabase>(folder.filePath(u"pemo.sqlite"_s));
    std::mutex connecting;
    std::shared_ptr<RemoteFileSystem> connection;
    const TransferEngine::Provider provider = [&](const QUuid&, std::stop_token) {
        const std::lock_guard lock(connecting);
        if (!connection && systemSSH)
            connection = SystemSSHFileSystem::connect(host, port, user, key, knownHostsPath, true, {}, {});
        if (!connection)
            connection = SFTPFileSystem::connect(
                host, port, SFTPCredentials{user, std::nullopt, key},
                HostKeyPolicy{knownHosts, [](const HostKeyChallenge&, std::stop_token) { return false; }},
                {});
        return connection;
    };
    TransferEngine engine(database, 4, std::make_shared<ActivityLog>(100), provider, &runTransfer);
    engine.restore();
    if (mode == u"replace"_s) {
        engine.enqueue({recordOf(serverID, TransferDirection::upload, args[3], remote)});
        engine.waitUntilIdle();
        say(u"idle"_s);
        return 0;
    }
    if (mode == u"cancel"_s) {
        for (const auto& item : engine.snapshot())
            if (!isFinished(item.record.state))
                engine.cancel(item.record.id);
        engine.waitUntilIdle();
        say(u"idle"_s);
        return 0;
    }
    if (mode == u"resume"_s) {
        engine.resumeAll();
        engine.waitUntilIdle();
        say(u"idle"_s);
        return 0;
    }

    AppSettings settings = database->loadSettings();
    const QStringList uploads = sources.entryList({u"up-*"_s}, QDir::Files, QDir::Name);
    QDir().mkpath(folder.filePath(u"down"_s));
    for (int round = 1; round <= rounds; ++round) {
        settings.defaultConcurrentTransfers = round;
        database->saveSettings(settings);
        say(u"settings %1"_s.arg(round));

        const Bookmark bookmark = bookmarkNumbered(round);
        database->save(bookmark);
        say(u"bookmark "_s + bookmark.id.toString(QUuid::WithoutBraces));

        QList<TransferRecord> records;
        QStringList ids;
        for (const QString& name : uploads)
            records.append(recordOf(serverID, TransferDirection::upload, sources.filePath(name),
                                    remote + u"/r%1-"_s.arg(round) + name));
        for (int file = 0; file < uploads.size(); ++file)
            records.append(recordOf(serverID, TransferDirection::download,
                                    folder.filePath(u"down/r%1-down-%2"_s.arg(round).arg(file)),
                                    remote + u"/down-%1"_s.arg(file)));
        for (const auto& record : records)
            ids.append(record.id.toString(QUuid::WithoutBraces));
        engine.enqueue(records);
        engine.waitUntilStored();
        say(u"queued "_s + ids.join(u' '));
    }
    engine.waitUntilIdle();
    say(u"idle"_s);
    return 0;
}
