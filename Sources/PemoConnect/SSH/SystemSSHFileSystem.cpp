#include "SSH/SystemSSHFileSystem.hpp"

#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "HomeFolder.hpp"
#include "L10n.hpp"
#include "Posix/ChildProcess.hpp"
#include "SFTP/SFTPClient.hpp"
#include "SSH/ChecksumShell.hpp"
#include "SSH/ShellProcessInput.hpp"
#include "ServerText.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

const QString sshProgram = u"/usr/bin/ssh"_s;

// ssh asks every question through the relay's script, also when it has a terminal.
QProcessEnvironment relayedEnvironment(const AskpassServer& relay)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"SSH_ASKPASS"_s, relay.helperPath());
    environment.insert(u"SSH_ASKPASS_REQUIRE"_s, u"force"_s);
    environment.insert(u"PEMO_ASKPASS_SOCKET"_s, relay.socketPath());
    return environment;
}

// What the questions of one probe have shown; the relay's threads ask them one at a time.
struct ProbeQuestions {
    std::atomic<bool> secretAnswered = false;
    std::atomic<bool> unanswered = false;
    std::stop_source end; // ends the probe's ssh

    void endUnanswered()
    {
        unanswered = true;
        end.request_stop();
    }
};

// ssh's standard input and output as the SFTP client's stream.
class PipeTransport final : public SFTPTransport {
public:
    explicit PipeTransport(std::shared_ptr<ChildProcess> process) : m_process(std::move(process)) {}

    bool write(const QByteArray& packet) override { return m_process->input().write(packet); }
    // The client takes nothing more from this ssh: end it. Its output then ends, which ends
    // the reader.
    void close() override { m_process->terminate(); }

private:
    std::shared_ptr<ChildProcess> m_process;
};

} // namespace

struct SystemSSHFileSystem::Private {
    std::unique_ptr<AskpassServer> askpass;
    QString controlPath;
    QStringList commandArguments;
    QStringList probeArguments;
    QString server; // ServerChecksums::serverName()
    SSHPromptHandler prompt; // the caller's, for the probe's questions
    // The probe could not sign in: nothing is known of the server's commands, and this
    // connection runs none. Guarded by the probes' mutex.
    bool probeNotSignedIn = false;
    // The probe running for this connection, which a disconnect ends: its relay may wait
    // for the prompt handler, its ssh for the network.
    struct RunningProbe {
        AskpassServer* relay = nullptr;
        std::shared_ptr<ProbeQuestions> questions;
    };
    std::mutex probeMutex;
    RunningProbe probe;
    bool probesEnded = false;
    // Shared with the client's transport, which writes into its standard input.
    std::shared_ptr<ChildProcess> process;

    mutable std::mutex errorMutex;
    QByteArray errorBytes; // everything ssh wrote to its standard error, never trimmed

    std::unique_ptr<ServerChecksums> checksums;

    std::mutex disconnectMutex;
    bool disconnected = false;
    std::thread outputReader;
    std::thread errorReader;
};

SystemSSHFileSystem::SystemSSHFileSystem()
    : SFTPBackend({quint32(readLength), readsInFlight}), d(std::make_unique<Private>())
{
    d->checksums = std::make_unique<ServerChecksums>([this] { return startChecksumShell(); });
}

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

    if (knownHostsFile)
        lines.probe += {u"-o"_s, u"UserKnownHostsFile="_s + *knownHostsFile};
    if (strictHostKeys)
        lines.probe += strict;
    // It signs in as the main ssh does, through a relay of its own. Its notes say whether
    // it signed in; only then does a refused shell tell something about the server.
    lines.probe += {u"-o"_s, u"ControlMaster=no"_s,
                    u"-o"_s, u"ControlPath=none"_s,
                    u"-o"_s, u"NumberOfPasswordPrompts=1"_s,
                    u"-o"_s, u"LogLevel=VERBOSE"_s,
                    u"-o"_s, u"ConnectTimeout=15"_s,
                    u"-o"_s, u"ServerAliveInterval=30"_s,
                    u"-o"_s, u"ServerAliveCountMax=3"_s};
    if (port != 22)
        lines.probe += {u"-p"_s, QString::number(port)};
    if (!username.isEmpty())
        lines.probe += {u"-l"_s, username};
    if (identityFile && !identityFile->isEmpty())
        lines.probe += {u"-i"_s, expandTilde(*identityFile)};
    lines.probe += {u"--"_s, host};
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
    // ssh's last words may quote the server.
    const QString last = boundedServerLine(lines.last());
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
    // A secret question left unanswered is the person cancelling: ssh then gives up as if
    // the server had refused them, after asking its remaining attempts, which are declined
    // without asking the person again.
    auto secretDeclined = std::make_shared<std::atomic<bool>>(false);
    SSHPromptHandler watched = [prompt, secretDeclined](const SSHPromptRequest& request,
                                                                          std::stop_token token) {
        if (request.kind == SSHPromptRequest::Kind::secret && *secretDeclined)
            return std::optional<QString>();
        std::optional<QString> answer = prompt ? prompt(request, token) : std::nullopt;
        if (!answer && request.kind == SSHPromptRequest::Kind::secret)
            *secretDeclined = true;
        return answer;
    };
    std::unique_ptr<AskpassServer> askpass;
    try {
        askpass = std::make_unique<AskpassServer>(std::move(watched));
    } catch (...) {
        throw notStarted(u"ssh"_s, std::current_exception());
    }
    const QString controlPath = askpass->directory() + u"/cm"_s;
    const CommandLines lines =
        commandLines(host, port, username, identityFile, knownHostsFile, strictHostKeys, controlPath);

    ChildProcessOptions options;
    options.program = sshProgram;
    options.arguments = lines.main;
    options.environment = relayedEnvironment(*askpass);
    options.input = ChildStream::pipe;
    options.output = ChildStream::pipe;
    options.error = ChildStream::pipe;

    // Broken-pipe signals are ignored process-wide (ChildProcess sees to it): a write after
    // ssh has gone fails with EPIPE.
    std::shared_ptr<ChildProcess> process;
    try {
        process = std::make_shared<ChildProcess>(options);
    } catch (...) {
        askpass->stop();
        throw notStarted(u"ssh"_s, std::current_exception());
    }

    std::shared_ptr<SystemSSHFileSystem> backend(new SystemSSHFileSystem());
    Private& p = *backend->d;
    p.askpass = std::move(askpass);
    p.controlPath = controlPath;
    p.commandArguments = lines.side;
    p.probeArguments = lines.probe;
    p.prompt = std::move(prompt);
    p.server = ServerChecksums::serverName(username, host, port);
    // Named after the server, so that what one connection learns of it holds for the others.
    p.checksums = std::make_unique<ServerChecksums>([raw = backend.get()] { return raw->startChecksumShell(); },
                                                    p.server);
    p.process = std::move(process);
    backend->setClient(std::make_shared<SFTPClient>(std::make_shared<PipeTransport>(p.process)));
    backend->startReading();

    // No time limit: ssh may be waiting for the user's answer meanwhile.
    try {
        backend->client().handshake(stop);
        return backend;
    } catch (const PemoError& error) {
        backend->disconnect();
        if (error.kind() == PemoError::Kind::cancelled)
            throw;
        const std::optional<PemoError> classified = connectionError(backend->errorText(), host);
        if (*secretDeclined && classified && classified->kind() == PemoError::Kind::authenticationFailed)
            throw PemoError::cancelled();
        if (classified)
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
        client().receive(QByteArrayView(buffer.data(), count));
    }
    client().fail(PemoError::connectionLost());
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
    return d->process->running() && client().isOpen();
}

void SystemSSHFileSystem::disconnect()
{
    const std::lock_guard lock(d->disconnectMutex);
    if (d->disconnected)
        return;
    d->disconnected = true;
    {
        // Before the shells: the probe runs while a shell is being opened.
        const std::lock_guard probing(d->probeMutex);
        d->probesEnded = true;
        if (d->probe.relay) {
            d->probe.questions->end.request_stop();
            d->probe.relay->stop();
        }
    }
    d->checksums->closeAll();
    forgetExpectedDownloads();
    if (sharedClient())
        client().fail(PemoError::connectionLost());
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

bool SystemSSHFileSystem::masterSocketExists() const
{
    struct stat status;
    return ::lstat(QFile::encodeName(d->controlPath).constData(), &status) == 0;
}

namespace {

// The servers of this process that ran the probe's shell; one probe at a time.
struct ServersWithCommands {
    std::mutex mutex;
    std::set<QString> names;
};

ServersWithCommands& serversWithCommands()
{
    static ServersWithCommands servers;
    return servers;
}

// ssh's words for a server it never reached: the probe tells nothing then.
bool neverReached(const QString& errorText)
{
    static const std::array phrases = {
        u"Could not resolve hostname"_s, u"Connection refused"_s, u"Connection timed out"_s,
        u"No route to host"_s,           u"Network is unreachable"_s,
    };
    return std::any_of(phrases.begin(), phrases.end(), [&](const QString& phrase) { return errorText.contains(phrase); });
}

// ssh's note (LogLevel VERBOSE) that the server has accepted the sign-in, at the start of a line.
bool signedIn(const QString& errorText)
{
    static const QRegularExpression note(u"^Authenticated to "_s, QRegularExpression::MultilineOption);
    return note.match(errorText).hasMatch();
}

} // namespace

bool SystemSSHFileSystem::serverRunsCommands()
{
    if (ServerChecksums::runsNoCommands(d->server))
        return false;
    ServersWithCommands& known = serversWithCommands();
    const std::lock_guard lock(known.mutex);
    if (known.names.contains(d->server))
        return true;
    if (ServerChecksums::runsNoCommands(d->server) || d->probeNotSignedIn)
        return false;

    // The probe's questions are the connection's, asked with nobody to show them to: a
    // dialog in the middle of the transfers is never wanted. One answered secret is all a
    // sign-in that the connection made already takes; a question left unanswered, or a
    // second one (the first answer was refused, or a second factor is asked for), ends ssh
    // before it can try an empty answer at the server, where failures may lock the account.
    auto questions = std::make_shared<ProbeQuestions>();
    std::unique_ptr<AskpassServer> relay;
    try {
        relay = std::make_unique<AskpassServer>(
            [prompt = d->prompt, questions](const SSHPromptRequest& asked, std::stop_token stop) -> std::optional<QString> {
                SSHPromptRequest request = asked;
                request.unattended = true;
                const bool secret = request.kind == SSHPromptRequest::Kind::secret;
                if (secret && questions->secretAnswered) {
                    questions->endUnanswered();
                    return std::nullopt;
                }
                std::optional<QString> answer = prompt ? prompt(request, stop) : std::nullopt;
                if (!answer && request.kind != SSHPromptRequest::Kind::info)
                    questions->endUnanswered();
                else if (secret)
                    questions->secretAnswered = true;
                return answer;
            });
    } catch (...) {
        throw notStarted(u"ssh"_s, std::current_exception());
    }
    {
        const std::lock_guard probing(d->probeMutex);
        if (d->probesEnded)
            return false;
        d->probe = {relay.get(), questions};
    }
    // Whatever happens, the disconnect's reach ends with this probe.
    struct Leaving {
        Private& p;
        ~Leaving()
        {
            const std::lock_guard probing(p.probeMutex);
            p.probe = {};
        }
    } leaving{*d};

    // The shell with no input ends at once where the server runs it.
    ChildProcessOptions options;
    options.program = sshProgram;
    options.arguments = d->probeArguments;
    options.arguments.append(QString::fromLatin1(ChecksumShell::program));
    options.environment = relayedEnvironment(*relay);
    options.input = ChildStream::null;
    options.output = ChildStream::null;
    options.error = ChildStream::pipe;
    std::unique_ptr<ChildProcess> process;
    try {
        process = std::make_unique<ChildProcess>(options, questions->end.get_token());
    } catch (...) {
        if (questions->end.stop_requested())
            return false; // the connection is closing
        throw notStarted(u"ssh"_s, std::current_exception());
    }
    // Complete once the relay's script has gone too: it writes into the same stream.
    const QString errorText = QString::fromUtf8(process->errorOutput().readAll());
    const ExitStatus status = process->wait();
    relay->stop();
    if (!status.signalled && status.code != 255) {
        known.names.insert(d->server);
        return true;
    }
    if (!status.signalled && signedIn(errorText)) {
        ServerChecksums::learnRunsNoCommands(d->server);
        return false;
    }
    // Not signed in, which says nothing about the server's commands: a server never reached
    // may be asked again, otherwise this connection's copies are verified without a server
    // checksum. Running the shell over the master instead would risk the transfers'
    // connection on a server that closes it when it refuses.
    if (questions->unanswered || (!status.signalled && !neverReached(errorText)))
        d->probeNotSignedIn = true;
    return false;
}

std::shared_ptr<ChecksumShell> SystemSSHFileSystem::startChecksumShell()
{
    if (!masterSocketExists() || !serverRunsCommands())
        return nullptr;
    ChildProcessOptions options;
    options.program = sshProgram;
    // BatchMode: a side command never asks; it runs over the master, so it needs no sign-in.
    options.arguments = d->commandArguments;
    options.arguments.append(QString::fromLatin1(ChecksumShell::program));
    options.input = ChildStream::pipe;
    options.output = ChildStream::pipe;
    options.error = ChildStream::null;
    std::unique_ptr<ChildProcess> process;
    try {
        process = std::make_unique<ChildProcess>(options);
    } catch (...) {
        throw notStarted(u"ssh"_s, std::current_exception());
    }
    auto shell = std::make_shared<ChecksumShell>(checksumReplyLimit);
    shell->setInput(std::make_unique<ShellProcessInput>(std::move(process), *shell));
    return shell;
}

std::optional<FileChecksum> SystemSSHFileSystem::serverChecksum(const QString& path, std::stop_token stop)
{
    // The master's socket exists only while the main ssh runs; without it the caller reads
    // the file back instead, also when a shell started before still runs.
    if (!masterSocketExists())
        return std::nullopt;
    return d->checksums->sha256(path, std::move(stop));
}

std::unique_ptr<ServerChecksumRequest> SystemSSHFileSystem::requestServerChecksum(const QString& path)
{
    if (!masterSocketExists())
        return RemoteFileSystem::requestServerChecksum(path);
    return d->checksums->request(path);
}

} // namespace pemo
