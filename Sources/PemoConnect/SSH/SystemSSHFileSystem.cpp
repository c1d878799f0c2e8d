#include "SSH/SystemSSHFileSystem.hpp"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <array>
#include <cerrno>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Posix/ChildProcess.hpp"
#include "HomeFolder.hpp"
#include "L10n.hpp"
#include "SFTP/SFTPClient.hpp"
#include "Posix/UniqueFd.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

const QString sshProgram = u"/usr/bin/ssh"_s;

[[noreturn]] void throwFileError(int error, const QString& path)
{
    throw std::system_error(error, std::generic_category(), QFile::encodeName(path).toStdString());
}

// ssh's standard input and output as the SFTP client's stream.
class PipeTransport final : public SFTPTransport {
public:
    explicit PipeTransport(ChildProcess& process) : m_process(process) {}

    bool write(const QByteArray& packet) override { return m_process.input().write(packet); }
    // The client takes nothing more from this ssh: end it. Its output then ends, which ends
    // the reader.
    void close() override { m_process.terminate(); }

private:
    ChildProcess& m_process;
};

void writeAll(int fd, QByteArrayView bytes, const QString& path)
{
    const char* next = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t count = ::write(fd, next, size_t(left));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwFileError(errno, path);
        }
        next += count;
        left -= count;
    }
}

// Up to capacity bytes from the file's position; fewer only at its end.
qsizetype readUpTo(int fd, char* buffer, qsizetype capacity, const QString& path)
{
    qsizetype filled = 0;
    while (filled < capacity) {
        const ssize_t count = ::read(fd, buffer + filled, size_t(capacity - filled));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwFileError(errno, path);
        }
        if (count == 0)
            break;
        filled += count;
    }
    return filled;
}

} // namespace

struct SystemSSHFileSystem::Private {
    std::unique_ptr<AskpassServer> askpass;
    QString controlPath;
    QStringList commandArguments;
    // Outlives the client, whose transport writes into its standard input.
    std::unique_ptr<ChildProcess> process;
    std::shared_ptr<SFTPClient> client;

    mutable std::mutex errorMutex;
    QByteArray errorBytes; // everything ssh wrote to its standard error, never trimmed

    std::mutex disconnectMutex;
    bool disconnected = false;
    std::thread outputReader;
    std::thread errorReader;
};

SystemSSHFileSystem::SystemSSHFileSystem() : d(std::make_unique<Private>()) {}

SystemSSHFileSystem::~SystemSSHFileSystem()
{
    disconnect();
}

SystemSSHFileSystem::CommandLines SystemSSHFileSystem::commandLines(const QString& host, qint64 port,
                                                                    const QString& username,
                                                                    const std::optional<QString>& identityFile,
                                                                    const std::optional<QString>& knownHostsFile,
                                                                    bool strictHostKeys, const QString& controlPath)
{
    const QStringList strict = {u"-o"_s, u"StrictHostKeyChecking=yes"_s, u"-o"_s, u"UpdateHostKeys=no"_s};

    CommandLines lines;
    lines.main = {u"-s"_s,
                  u"-o"_s, u"ConnectTimeout=15"_s,
                  u"-o"_s, u"ServerAliveInterval=30"_s,
                  u"-o"_s, u"ServerAliveCountMax=3"_s,
                  u"-o"_s, u"NumberOfPasswordPrompts=2"_s,
                  u"-o"_s, u"ControlMaster=yes"_s,
                  u"-o"_s, u"ControlPath="_s + controlPath,
                  u"-o"_s, u"ControlPersist=no"_s};
    if (strictHostKeys)
        lines.main += strict;
    if (port != 22)
        lines.main += {u"-p"_s, QString::number(port)};
    if (!username.isEmpty())
        lines.main += {u"-l"_s, username};
    if (identityFile && !identityFile->isEmpty())
        lines.main += {u"-i"_s, expandTilde(*identityFile)};
    if (knownHostsFile)
        lines.main += {u"-o"_s, u"UserKnownHostsFile="_s + *knownHostsFile};
    lines.main += {u"--"_s, host, u"sftp"_s};

    // A side command signs in through the master connection, so it carries no key.
    if (knownHostsFile)
        lines.side += {u"-o"_s, u"UserKnownHostsFile="_s + *knownHostsFile};
    if (strictHostKeys)
        lines.side += strict;
    lines.side += {u"-o"_s, u"ControlMaster=no"_s,
                   u"-o"_s, u"ControlPath="_s + controlPath,
                   u"-o"_s, u"BatchMode=yes"_s,
                   u"-o"_s, u"ConnectTimeout=15"_s};
    if (port != 22)
        lines.side += {u"-p"_s, QString::number(port)};
    if (!username.isEmpty())
        lines.side += {u"-l"_s, username};
    lines.side += {u"--"_s, host};
    return lines;
}

std::optional<PemoError> SystemSSHFileSystem::connectionError(const QString& errorText, const QString& host)
{
    struct Phrase {
        QString text;
        PemoError error;
    };
    // The first phrase found decides: a changed key also prints "Host key verification failed".
    const std::array phrases = {
        Phrase{u"REMOTE HOST IDENTIFICATION HAS CHANGED"_s, PemoError::hostKeyChanged(host)},
        Phrase{u"Host key verification failed"_s, PemoError::hostKeyRejected()},
        Phrase{u"Permission denied"_s, PemoError::authenticationFailed()},
        Phrase{u"Too many authentication failures"_s, PemoError::authenticationFailed()},
        Phrase{u"Could not resolve hostname"_s, PemoError::hostUnreachable(host)},
        Phrase{u"Connection refused"_s, PemoError::hostUnreachable(host)},
        Phrase{u"timed out"_s, PemoError::hostUnreachable(host)},
        Phrase{u"No route to host"_s, PemoError::hostUnreachable(host)},
        Phrase{u"Network is unreachable"_s, PemoError::hostUnreachable(host)},
    };
    for (const Phrase& phrase : phrases) {
        if (errorText.contains(phrase.text))
            return phrase.error;
    }
    const QStringList lines = errorText.split(u'\n', Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return std::nullopt;
    const QString& last = lines.last();
    return PemoError::generic(L(u"Verbindung fehlgeschlagen: "_s + last, u"Connection failed: "_s + last));
}

std::shared_ptr<SystemSSHFileSystem> SystemSSHFileSystem::connect(const QString& host, qint64 port,
                                                                  const QString& username,
                                                                  const std::optional<QString>& identityFile,
                                                                  const std::optional<QString>& knownHostsFile,
                                                                  bool strictHostKeys, SSHPromptHandler prompt,
                                                                  std::stop_token stop)
{
    throwIfCancelled(stop);
    auto askpass = std::make_unique<AskpassServer>(std::move(prompt));
    const QString controlPath = askpass->directory() + u"/cm"_s;
    const CommandLines lines =
        commandLines(host, port, username, identityFile, knownHostsFile, strictHostKeys, controlPath);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"SSH_ASKPASS"_s, askpass->helperPath());
    // ssh asks every question through the script, also when it has a terminal.
    environment.insert(u"SSH_ASKPASS_REQUIRE"_s, u"force"_s);
    environment.insert(u"PEMO_ASKPASS_SOCKET"_s, askpass->socketPath());

    ChildProcessOptions options;
    options.program = sshProgram;
    options.arguments = lines.main;
    options.environment = environment;
    options.input = ChildStream::pipe;
    options.output = ChildStream::pipe;
    options.error = ChildStream::pipe;

    // Broken-pipe signals are ignored process-wide (ChildProcess sees to it): a write after
    // ssh has gone fails with EPIPE.
    std::unique_ptr<ChildProcess> process;
    try {
        process = std::make_unique<ChildProcess>(options);
    } catch (const std::exception& error) {
        askpass->stop();
        const auto* system = dynamic_cast<const std::system_error*>(&error);
        const QString description = system ? QString::fromStdString(system->code().message())
                                            : QString::fromLocal8Bit(error.what());
        throw PemoError::generic(L(u"ssh konnte nicht gestartet werden: "_s + description,
                                   u"Could not start ssh: "_s + description));
    }

    std::shared_ptr<SystemSSHFileSystem> backend(new SystemSSHFileSystem());
    Private& p = *backend->d;
    p.askpass = std::move(askpass);
    p.controlPath = controlPath;
    p.commandArguments = lines.side;
    p.process = std::move(process);
    p.client = std::make_shared<SFTPClient>(std::make_shared<PipeTransport>(*p.process));
    backend->startReading();

    // No time limit: ssh may be waiting for the user's answer meanwhile.
    try {
        p.client->handshake(stop);
        return backend;
    } catch (const PemoError& error) {
        backend->disconnect();
        if (error.kind() == PemoError::Kind::cancelled)
            throw;
        if (auto classified = connectionError(backend->errorText(), host))
            throw *classified;
        throw;
    } catch (...) {
        backend->disconnect();
        throw;
    }
}

void SystemSSHFileSystem::startReading()
{
    d->outputReader = std::thread([this] { readOutput(); });
    d->errorReader = std::thread([this] { readErrors(); });
}

void SystemSSHFileSystem::readOutput()
{
    // The client cuts frames from the running stream and hands each reply on at once, so
    // many requests can be answered while their owners still wait.
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        qsizetype count = 0;
        try {
            count = d->process->output().read(buffer.data(), qsizetype(buffer.size()));
        } catch (const std::system_error&) {
            count = 0;
        }
        if (count == 0)
            break;
        d->client->receive(QByteArrayView(buffer.data(), count));
    }
    d->client->fail(PemoError::connectionLost());
}

void SystemSSHFileSystem::readErrors()
{
    std::array<char, 4096> buffer;
    for (;;) {
        qsizetype count = 0;
        try {
            count = d->process->errorOutput().read(buffer.data(), qsizetype(buffer.size()));
        } catch (const std::system_error&) {
            count = 0;
        }
        if (count == 0)
            return;
        const std::lock_guard lock(d->errorMutex);
        d->errorBytes.append(buffer.data(), count);
    }
}

QString SystemSSHFileSystem::errorText() const
{
    const std::lock_guard lock(d->errorMutex);
    // Decoded as a whole, so that a character split between two reads stays intact.
    return QString::fromUtf8(d->errorBytes);
}

bool SystemSSHFileSystem::isConnected() const
{
    return d->process->running() && d->client->isOpen();
}

void SystemSSHFileSystem::disconnect()
{
    const std::lock_guard lock(d->disconnectMutex);
    if (d->disconnected)
        return;
    d->disconnected = true;
    if (d->client)
        d->client->fail(PemoError::connectionLost());
    if (d->process) {
        d->process->input().close();
        if (d->process->running())
            d->process->terminate();
        // ssh removes its sharing socket from the private folder as it ends; removing the
        // folder meanwhile could fail and leave it behind. (Ending takes at most the
        // termination grace: ssh is killed after it.)
        d->process->wait();
    }
    // Also ends an askpass script that still waits for an answer: it holds ssh's standard
    // error, which is complete only once the script is gone too.
    if (d->askpass)
        d->askpass->stop();
    if (d->outputReader.joinable())
        d->outputReader.join();
    if (d->errorReader.joinable())
        d->errorReader.join();
}

std::optional<FileChecksum> SystemSSHFileSystem::serverChecksum(const QString& path, std::stop_token stop)
{
    // The master's socket exists only while the main ssh runs; without it the caller reads
    // the file back instead.
    struct stat status;
    if (::lstat(QFile::encodeName(d->controlPath).constData(), &status) != 0)
        return std::nullopt;

    ChildProcessOptions options;
    options.program = sshProgram;
    // BatchMode: a side command never asks; it runs over the master, so it needs no sign-in.
    options.arguments = d->commandArguments;
    options.arguments.append(FileChecksum::sha256Command(path));
    options.input = ChildStream::null;
    options.output = ChildStream::pipe;
    options.error = ChildStream::null;
    // A stop terminates the side command; the cancellation follows once it has ended. Its
    // exit status is not looked at: a failed command prints nothing the parser takes.
    const ProcessResult result = runProcess(options, {}, stop);
    return FileChecksum::parseSHA256Output(QString::fromUtf8(result.output));
}

QString SystemSSHFileSystem::homeDirectory(std::stop_token stop)
{
    return d->client->homeDirectory(std::move(stop));
}

QList<FileItem> SystemSSHFileSystem::list(const QString& path, std::stop_token stop)
{
    return d->client->list(path, std::move(stop));
}

FileItem SystemSSHFileSystem::stat(const QString& path, std::stop_token stop)
{
    return d->client->stat(path, std::move(stop));
}

void SystemSSHFileSystem::createDirectory(const QString& path, std::stop_token stop)
{
    d->client->createDirectory(path, std::move(stop));
}

void SystemSSHFileSystem::removeFile(const QString& path, std::stop_token stop)
{
    d->client->removeFile(path, std::move(stop));
}

void SystemSSHFileSystem::removeDirectory(const QString& path, std::stop_token stop)
{
    d->client->removeDirectory(path, std::move(stop));
}

void SystemSSHFileSystem::rename(const QString& from, const QString& to, std::stop_token stop)
{
    d->client->rename(from, to, std::move(stop));
}

void SystemSSHFileSystem::setPermissions(const QString& path, quint16 mode, std::stop_token stop)
{
    d->client->setPermissions(path, mode, std::move(stop));
}

void SystemSSHFileSystem::setModificationDate(const QString& path, const QDateTime& date, std::stop_token stop)
{
    d->client->setModificationDate(path, date, std::move(stop));
}

// ---- transfers ----

namespace {

// The rest of a piece that the server answered short in the middle of the file: asked again
// until the piece is whole or the file ends.
void completePiece(SFTPClient& client, const QByteArray& handle, quint64 offset, QByteArray& piece,
                   const QString& path)
{
    while (!piece.isEmpty() && piece.size() < SystemSSHFileSystem::readLength) {
        const auto missing = quint32(SystemSSHFileSystem::readLength - piece.size());
        const QByteArray more = client.read(handle, offset + quint64(piece.size()), missing, path, {});
        if (more.isEmpty())
            return;
        piece.append(more);
    }
}

} // namespace

void SystemSSHFileSystem::download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                                   const TransferProgress& progress, std::stop_token stop)
{
    SFTPClient& client = *d->client;
    const QByteArray handle = client.open(remotePath, Wire::OpenFlag::read, stop);

    // However the download ends, the remote handle is closed without waiting for the reply.
    struct CloseRemote {
        SFTPClient& client;
        const QByteArray& handle;
        ~CloseRemote() { client.closeInBackground(handle); }
    } closeRemote{client, handle};

    const QByteArray localName = QFile::encodeName(localPath);
    UniqueFd file;
    qint64 position = resumeFrom;
    if (resumeFrom != 0 && QFileInfo::exists(localPath)) {
        file = UniqueFd(::open(localName.constData(), O_WRONLY | O_CLOEXEC));
        if (!file)
            throwFileError(errno, localPath);
        struct stat status;
        if (::fstat(file.get(), &status) != 0)
            throwFileError(errno, localPath);
        // Cutting a shorter file to the offset would leave a gap of zeros that a check of the
        // size alone accepts: start such a file over.
        if (status.st_size < resumeFrom)
            position = 0;
    } else {
        position = 0;
        file = UniqueFd(::open(localName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!file)
            throw PemoError::localFile(L(u"„"_s + localPath + u"“ kann nicht angelegt werden."_s,
                                         u"Cannot create “"_s + localPath + u"”."_s));
    }
    // Whatever an earlier attempt wrote beyond the offset goes.
    if (::ftruncate(file.get(), position) != 0)
        throwFileError(errno, localPath);
    if (::lseek(file.get(), position, SEEK_SET) < 0)
        throwFileError(errno, localPath);

    // Sixteen READs stay in flight: each written piece makes room for the next request, so the
    // server never waits for a whole batch to drain (waiting for it cost a fifth of the speed
    // of OpenSSH's sftp). Progress and stops still go by batches of 16 pieces: the position is
    // reported after every 16th piece and at the end, and a stop is honoured right after a
    // report, with the next batch's requests abandoned.
    throwIfCancelled(stop);
    std::deque<SFTPClient::PendingRequest> reads;
    quint64 nextOffset = quint64(position);
    const auto request = [&] {
        reads.push_back(client.startRead(handle, nextOffset, quint32(readLength)));
        nextOffset += quint64(readLength);
    };
    for (int i = 0; i < readsInFlight; ++i)
        request();

    qint64 reported = position;
    qint64 batchEnd = position + batchLength;
    const auto report = [&] {
        if (progress)
            progress(position);
        reported = position;
    };
    try {
        for (;;) {
            QByteArray piece = SFTPClient::readResult(reads.front().wait({}), quint32(readLength), remotePath);
            reads.pop_front();
            completePiece(client, handle, quint64(position), piece, remotePath);
            // Pieces go to the file strictly in order, each as soon as it is in.
            writeAll(file.get(), piece, localPath);
            position += piece.size();
            // An empty or short piece marks the end of the file; later replies are dropped.
            if (piece.size() < readLength) {
                report();
                return;
            }
            if (position == batchEnd) {
                report();
                batchEnd += batchLength;
                throwIfCancelled(stop);
            }
            request();
        }
    } catch (...) {
        // The file then ends at the last reported position, as a resume expects.
        if (position != reported)
            report();
        throw;
    }
}

void SystemSSHFileSystem::upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                                 const TransferProgress& progress, std::stop_token stop)
{
    SFTPClient& client = *d->client;
    const UniqueFd file(::open(QFile::encodeName(localPath).constData(), O_RDONLY | O_CLOEXEC));
    if (!file)
        throw PemoError::localFile(QString::fromStdString(std::generic_category().message(errno)));

    quint32 flags = Wire::OpenFlag::write | Wire::OpenFlag::creat;
    // A resumed upload keeps what the server has.
    if (resumeFrom == 0)
        flags |= Wire::OpenFlag::trunc;
    const QByteArray handle = client.open(remotePath, flags, stop);

    try {
        if (::lseek(file.get(), resumeFrom, SEEK_SET) < 0)
            throwFileError(errno, localPath);
        qint64 position = resumeFrom;
        QByteArray chunk(batchLength, Qt::Uninitialized);
        for (;;) {
            throwIfCancelled(stop);
            const qsizetype size = readUpTo(file.get(), chunk.data(), chunk.size(), localPath);
            if (size == 0)
                break;
            std::vector<SFTPClient::PendingRequest> writes;
            writes.reserve(readsInFlight);
            for (qsizetype offset = 0; offset < size; offset += readLength) {
                // The packet is built from the chunk's bytes before startWrite returns.
                const QByteArray piece =
                    QByteArray::fromRawData(chunk.constData() + offset, std::min<qsizetype>(readLength, size - offset));
                writes.push_back(client.startWrite(handle, quint64(position + offset), piece));
            }
            // A chunk in flight is completed even when a stop comes meanwhile.
            for (SFTPClient::PendingRequest& write : writes)
                write.result(remotePath, {});
            position += size;
            if (progress)
                progress(position);
        }
        client.close(handle, remotePath, {});
    } catch (...) {
        try {
            client.close(handle, remotePath, {});
        } catch (...) {
            // The error that ended the transfer is the one reported.
        }
        throw;
    }
}

} // namespace pemo
