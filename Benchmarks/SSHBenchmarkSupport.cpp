/*
 * Sets up what a timed SSH transfer needs, times OpenSSH's sftp and checks copies against the
 * digest of the source. The constructor starts the server, reads its settings and fills the fields
 * that the const methods then use. The server shares this machine's disk, so the constructor makes
 * the remote folder directly and copies on the server can be read like local files. Both clients
 * are given the same host key, one through a policy and the other through a known_hosts file.
 */
#include "SSHBenchmarkSupport.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QUuid>

#include <cstdio>

#include <unistd.h>

#include "BenchmarkSupport.hpp"
#include "Database.hpp"
#include "PemoError.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::bench {

namespace {

const QString serverScripts = QStringLiteral(PEMO_SOURCE_DIR "/Tests/Servers/sshd");

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PemoError::localFile(path);
    return file.readAll();
}

void writeWhole(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw PemoError::localFile(path);
}

// Tells when an sftp reading commands from its standard input has done all it was given: each
// await() sends "pwd" and reads up to its answer. sftp answers "pwd" without asking the server,
// and only after the commands before it are done (a put or get with its file closed).
class SftpReadiness {
public:
    explicit SftpReadiness(ChildProcess& sftp) : m_sftp(sftp) {}

    // False when sftp ended first.
    bool await()
    {
        if (!m_sftp.input().write("pwd\n"))
            return false;
        for (;;) {
            // A read may bring several lines or part of one. Full lines are taken off one at a
            // time, and an unfinished line waits for the next read.
            for (qsizetype end; (end = m_pending.indexOf('\n')) >= 0;) {
                const bool answer = m_pending.startsWith("Remote working directory: ");
                // The line goes before the result is returned, or the next await() would take this
                // old answer for its own.
                m_pending.remove(0, end + 1);
                if (answer)
                    return true;
            }
            const QByteArray more = m_sftp.output().readSome();
            if (more.isEmpty())
                return false;
            m_pending += more;
        }
    }

private:
    ChildProcess& m_sftp;
    QByteArray m_pending; // output after the last full line read
};

} // namespace

SSHBenchmark::RemovedFolder::~RemovedFolder()
{
    // The path is still empty when the constructor failed early, and QDir takes an empty path as
    // the working directory, which must not be removed.
    if (!path.isEmpty())
        QDir(path).removeRecursively();
}

SSHBenchmark::SSHBenchmark(const QString& name, const QString& serverFolder, qint64 size)
    : m_server(serverScripts, serverFolder, u"the test sshd"_s), fileSize(size)
{
    const QMap<QString, QString>& env = m_server.env;
    host = env.value(u"SSHD_HOST"_s);
    port = env.value(u"SSHD_PORT"_s).toLongLong();
    user = env.value(u"SSHD_USER"_s);
    key = env.value(u"SSHD_KEY_ED25519"_s);
    const QString home = env.value(u"SSHD_HOME"_s);

    if (!m_local.isValid())
        throw PemoError::localFile(u"no temporary folder"_s);
    // Cutting at the last space drops the comment: "ssh-ed25519 AAAA name" becomes "ssh-ed25519
    // AAAA". The key file has to end in a one-word comment for this.
    const QByteArray publicKey = readWhole(env.value(u"SSHD_HOSTKEY_ED25519"_s)).trimmed();
    hostKey = QString::fromLatin1(publicKey.left(publicKey.lastIndexOf(' ')));
    knownHosts = localPath(u"known_hosts"_s);
    // OpenSSH looks up a host on a port other than 22 as "[host]:port".
    writeWhole(knownHosts, "[" + host.toUtf8() + "]:" + QByteArray::number(port) + " " + hostKey.toLatin1() + "\n");

    remoteFolder = home + u"/"_s + name + u"-"_s + QUuid::createUuid().toString(QUuid::Id128).left(8);
    // Set before the folder is made, so that it is also removed when the chown below fails.
    m_remote.path = remoteFolder;
    const QFileInfo homeInfo(home);
    // The folder is made by the benchmark's own user, so it is handed to the owner of the home, as
    // whom the clients sign in and write.
    if (!QDir().mkpath(remoteFolder) ||
        ::chown(QFile::encodeName(remoteFolder).constData(), homeInfo.ownerId(), homeInfo.groupId()) != 0)
        throw PemoError::localFile(u"cannot make "_s + remoteFolder);

    source = localPath(u"source.bin"_s);
    if (!writeRandomFile(source, fileSize))
        throw PemoError::localFile(u"cannot write "_s + source);
    digest = sha256Of(source);
}

QString SSHBenchmark::localPath(const QString& name) const
{
    return m_local.filePath(name);
}

HostKeyPolicy SSHBenchmark::trustingHostKey() const
{
    const auto presented = HostKeyPolicy::fingerprint(hostKey);
    if (!presented)
        throw PemoError::generic(u"cannot read the server's host key"_s);
    auto store = std::make_shared<PemoDatabase>();
    store->trust(KnownHost{host, port, presented->keyType, presented->fingerprint, QDateTime::currentDateTimeUtc()});
    return HostKeyPolicy{store, [](const HostKeyChallenge&, std::stop_token) { return false; }};
}

double SSHBenchmark::timedSftp(const QStringList& options, const QString& command) const
{
    ChildProcessOptions sftp;
    sftp.program = u"/usr/bin/sftp"_s;
    // "-b -" makes sftp read its commands from standard input, which is the pipe SftpReadiness
    // writes to.
    sftp.arguments = QStringList {u"-q"_s, u"-i"_s, key, u"-P"_s, QString::number(port), u"-o"_s,
                                  u"UserKnownHostsFile="_s + knownHosts} +
        options + QStringList {u"-b"_s, u"-"_s, user + u"@"_s + host};
    sftp.input = ChildStream::pipe;
    sftp.output = ChildStream::pipe;
    sftp.error = ChildStream::inherit;
    ChildProcess process(sftp);

    // In batch mode sftp ends at the first command that fails.
    SftpReadiness readiness(process);
    bool done = false;
    double elapsed = 0;
    // The first await() takes in connecting and signing in, outside the clock. The second is timed
    // with the command, because its answer marks the end of the transfer.
    if (readiness.await())
        elapsed = seconds([&] { done = process.input().write((command + u"\n"_s).toUtf8()) && readiness.await(); });
    // The end of its input lets sftp exit; wait() would otherwise block on a process still waiting
    // for commands.
    process.input().close();
    const ExitStatus status = process.wait();
    if (!done || !status.succeeded())
        throw PemoError::generic(u"sftp failed on \"%1\" (%2 %3)"_s.arg(
            command, status.signalled ? u"signal"_s : u"exit code"_s, QString::number(status.code)));
    return elapsed;
}

void SSHBenchmark::verify(const QString& path) const
{
    if (sha256Of(path) != digest)
        throw PemoError::verificationFailed(path);
}

void SSHBenchmark::checkAndRemove(const QString& path) const
{
    // A copy that fails the check throws here and is not removed.
    verify(path);
    QFile::remove(path);
}

void SSHBenchmark::checkAndKeep(const QString& path) const
{
    verify(path);
    QFile file(path);
    // fdatasync works on the file and not on one descriptor's writes, so a fresh read-only handle
    // also flushes what the server wrote.
    if (!file.open(QIODevice::ReadOnly) || ::fdatasync(file.handle()) != 0)
        throw PemoError::localFile(u"cannot write "_s + path + u" to disk"_s);
}

QString SSHBenchmark::placeRemoteSource(RemoteFileSystem& backend) const
{
    const QString remoteSource = remoteFolder + u"/source.bin"_s;
    backend.upload(source, remoteSource, 0, {}, {});
    checkAndKeep(remoteSource);
    return remoteSource;
}

void SSHBenchmark::checkAndRemoveRemote(RemoteFileSystem& backend, const QString& path) const
{
    const auto checksum = backend.serverChecksum(path, {});
    // A server that gives no checksum counts as a failed check.
    if (!checksum || checksum->hex != digest)
        throw PemoError::verificationFailed(path);
    backend.removeFile(path, {});
}

} // namespace pemo::bench
