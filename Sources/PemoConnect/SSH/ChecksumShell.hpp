#pragma once

// Server checksums through long-lived shells on the server instead of a session and a process
// per file. Each shell reads checksum commands from its standard input, one after another; the
// end of each command's output is a marker line that holds a random token of the shell, which
// no file name can know. The command text of each file is exactly the one a separate command
// channel would run. Where the server has Python or Perl with Digest::SHA, the shell gives way
// to one such process that reads file names and hashes them itself, so that a checksum costs
// no process of its own; its replies end with the same marker.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "FileChecksum.hpp"
#include "RemoteFileSystem.hpp"

namespace pemo {

// One `sh` on the server, fed commands through its standard input.
class ChecksumShell {
public:
    // How the commands reach the shell. Both calls may come from any thread.
    class Input {
    public:
        virtual ~Input() = default;
        // False once the shell's input has gone.
        virtual bool write(const QByteArray& bytes) = 0;
        // Ends the shell without waiting; end() follows.
        virtual void close() = 0;
    };

    // The program the shell's channel or side command runs.
    static inline const QByteArray program = QByteArrayLiteral("sh");

    explicit ChecksumShell(qsizetype replyLimit);
    ~ChecksumShell();
    ChecksumShell(const ChecksumShell&) = delete;
    ChecksumShell& operator=(const ChecksumShell&) = delete;

    // Once, before anything is sent.
    void setInput(std::unique_ptr<Input> input);
    // Once, after setInput() and before anything else is sent: puts the hashing process in the
    // shell's place where the server has it. Checksums sent before the server has said which
    // runs wait in the shell and leave when it has.
    void startHasher();

    // The shell's standard output, in order, from the thread that reads it.
    void receive(QByteArrayView bytes);
    // The shell has ended (or could not start): waiting and later runs get ended.
    void end();
    // The server refused to run the shell at all: end() as well.
    void refuse();
    // Ends the shell and every run.
    void close();

    struct Reply {
        std::optional<QByteArray> output; // nothing when it outgrew the limit or the run was stopped
        bool ended = false;               // the shell ended before the reply came
    };
    // A command sent and not answered yet; its reply is taken in whenever it comes, awaited
    // or not.
    struct Request;
    // Asks for the SHA-256 of path (which holds no NUL), from the hashing process or through
    // the shell command of FileChecksum; nothing when the shell has ended.
    std::shared_ptr<Request> sendChecksum(const QString& path);
    // Waits for the reply to a request sent here. A stop gives up waiting and closes the
    // shell, whose queue may be held up by the command (the other runs then see ended).
    Reply await(const std::shared_ptr<Request>& request, std::stop_token stop);

    bool isOpen() const;
    // The hashing process was to start and the shell ended instead.
    bool hasherFailed() const;
    // The server refused to run the shell.
    bool refused() const;
    // Runs sent and not answered yet.
    qsizetype waiting() const;

private:
    enum class Mode { shell, starting, hashing };

    QByteArray encoded(Mode mode, const QString& path) const;
    // What has to be written before anything else, once the server has said what runs
    // (m_sendMutex held).
    QByteArray takeHeld();
    void sendHeld();
    void finishFront(bool keep);

    const qsizetype m_replyLimit;
    const QByteArray m_token;

    std::mutex m_sendMutex; // before m_mutex; the reader never takes it
    mutable std::mutex m_mutex;
    std::condition_variable_any m_answered;
    std::deque<std::shared_ptr<Request>> m_requests; // in the order sent
    QByteArray m_line;                               // output after the last full line
    bool m_ended = false;
    Mode m_mode = Mode::shell;
    std::shared_ptr<Request> m_start; // the hashing process's start, until answered
    bool m_hasherFailed = false;
    bool m_refused = false;
    std::deque<QString> m_held; // names sent while starting, in order
    bool m_hashingFed = false; // m_sendMutex: the name thrown away is ended

    std::unique_ptr<Input> m_input; // last: closed before the rest goes
};

// The checksum shells of one connection: up to maxShells, started when every open one is busy.
// A server that refused a shell once runs no commands for the rest of the process: the
// connections to it (named alike, see serverName) start no more shells, and their copies are
// verified without a server checksum. Some servers (ProFTPD's mod_sftp) close the whole
// connection after such a refusal, so that every attempt would cost one.
class ServerChecksums {
public:
    // A new shell with its input set, or nullptr when none can be started.
    using Opener = std::function<std::shared_ptr<ChecksumShell>()>;

    static constexpr int maxShells = 4;

    // server: serverName() of the connection; empty for one that shares what it learns with
    // no other.
    explicit ServerChecksums(Opener opener, QString server = {});

    // How the connections to one account on one server are named here.
    static QString serverName(const QString& username, const QString& host, qint64 port);
    // Whether the server is known to run no commands, and learning that it does not.
    static bool runsNoCommands(const QString& server);
    static void learnRunsNoCommands(const QString& server);

    // A checksum sent to a shell, so that the server works on it while the caller goes on.
    // It must not outlive the ServerChecksums that sent it. One left unawaited is answered
    // all the same and costs only its shell's time.
    class Pending {
    public:
        // What sha256() gives for the path.
        std::optional<FileChecksum> wait(std::stop_token stop);

    private:
        friend class ServerChecksums;
        Pending(ServerChecksums& owner, std::optional<QString> path);
        void send();

        ServerChecksums* m_owner;
        std::optional<QString> m_path; // nothing: the path cannot be sent
        std::shared_ptr<ChecksumShell> m_shell;
        std::shared_ptr<ChecksumShell::Request> m_request;
    };
    // Sends the checksum command of path at once.
    Pending start(const QString& path);
    // start() as a backend hands it out.
    std::unique_ptr<ServerChecksumRequest> request(const QString& path);

    // The SHA-256 that the server reports for path; nothing when no shell can be started, the
    // reply holds no digest, the path cannot be sent (it holds NUL) or on a stop.
    std::optional<FileChecksum> sha256(const QString& path, std::stop_token stop);

    // Ends every shell.
    void closeAll();

private:
    std::shared_ptr<ChecksumShell> shellFor();

    const Opener m_opener;
    const QString m_server;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<ChecksumShell>> m_shells;
    bool m_closed = false;
    bool m_plainShells = false; // the server's hashing process could not run
    bool m_refused = false;     // the server refused a shell
};

} // namespace pemo
