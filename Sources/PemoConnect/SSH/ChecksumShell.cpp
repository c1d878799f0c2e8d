/*
 * Gets SHA-256 digests of a server's files through long-lived remote shells that take many
 * questions each. A question is queued in the order it is written, and the server closes its reply
 * with a random marker line, so replies are matched to questions by order alone. startHasher()
 * tries to replace the shell with a hashing program that takes bare names; until its first reply
 * shows what runs, names are held back. ServerChecksums spreads paths over several shells, and a
 * Pending resends once when its shell ends. Senders take m_sendMutex before m_mutex, which guards
 * the queue and is not held during a write.
 */
#include "SSH/ChecksumShell.hpp"

#include <QRandomGenerator>

#include <algorithm>
#include <set>

namespace pemo {

// One question, shared by the queue and its waiter and guarded by the shell's m_mutex. Once done
// is set it has left the queue and its output no longer changes. With ended, the shell went before
// the marker came, and the run may be repeated; with overflowed, the reply was too long, and it is
// not.
struct ChecksumShell::Request {
    QByteArray output;
    bool overflowed = false;
    bool done = false;
    bool ended = false;
};

namespace {

// The marker that closes a reply: 16 random bytes as 32 hex digits after the prefix. It has to be
// unlikely in any command's output, since a line equal to it ends the reply, and its letters,
// digits and hyphens need no quoting in shell text.
QByteArray randomToken()
{
    quint64 words[2];
    QRandomGenerator::system()->fillRange(words);
    return QByteArrayLiteral("pemo-checksum-") +
           QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
}

} // namespace

ChecksumShell::ChecksumShell(qsizetype replyLimit) : m_replyLimit(replyLimit), m_token(randomToken()) {}

ChecksumShell::~ChecksumShell()
{
    if (m_input)
        m_input->close();
}

// Takes no lock, so it belongs before the shell is shared; startHasher(), sendChecksum() and
// close() use the input without a null check.
void ChecksumShell::setInput(std::unique_ptr<Input> input)
{
    m_input = std::move(input);
}

// Takes output in pieces of any size. An unfinished line stays in m_line for the next call, so a
// marker split over two reads is still recognised. Lines that come while nothing is queued are
// dropped.
void ChecksumShell::receive(QByteArrayView bytes)
{
    bool answered = false;
    {
        const std::lock_guard lock(m_mutex);
        for (qsizetype start = 0; start < bytes.size();) {
            const qsizetype newline = bytes.indexOf('\n', start);
            const qsizetype end = newline < 0 ? bytes.size() : newline;
            m_line.append(bytes.sliced(start, end - start));
            start = end + 1;
            if (newline < 0)
                break;
            if (m_line == m_token) {
                finishFront(true);
                answered = true;
            } else if (!m_requests.empty()) {
                Request& front = *m_requests.front();
                // The newline counts too: with a limit of 100 and 60 bytes collected, a line of 39
                // still fits and one of 40 does not. After the first line that does not fit, later
                // ones are dropped as well, so that no reply with a gap passes for a whole one.
                if (!front.overflowed && front.output.size() + m_line.size() + 1 <= m_replyLimit)
                    front.output += m_line + '\n';
                else
                    front.overflowed = true;
            }
            m_line.clear();
        }
        // A shell that prints an endless line is held to the limit all the same.
        if (m_line.size() > m_replyLimit) {
            if (!m_requests.empty())
                m_requests.front()->overflowed = true;
            m_line.clear();
        }
    }
    if (answered)
        m_answered.notify_all();
}

// Takes the oldest request off the queue; the caller holds m_mutex and wakes the waiters. keep is
// true when the marker came and false when the shell ended first.
void ChecksumShell::finishFront(bool keep)
{
    if (m_requests.empty())
        return;
    const std::shared_ptr<Request> front = std::move(m_requests.front());
    m_requests.pop_front();
    front->done = true;
    front->ended = !keep;
    if (front == m_start) {
        m_start.reset();
        // Only the exact greeting proves that a hashing program runs. If neither could be started,
        // the shell's own echo gives just an empty line before the marker, and names go out as
        // shell commands.
        m_mode = keep && front->output == QByteArrayLiteral("pemo-sha256\n") ? Mode::hashing : Mode::shell;
        m_hasherFailed = !keep;
    }
}

// Fails whatever is still queued and wakes its waiters. m_ended is set under the same lock, so
// nothing can be queued afterwards; a second call finds the queue empty.
void ChecksumShell::end()
{
    {
        const std::lock_guard lock(m_mutex);
        m_ended = true;
        m_held.clear();
        while (!m_requests.empty())
            finishFront(false);
    }
    m_answered.notify_all();
}

void ChecksumShell::refuse()
{
    {
        const std::lock_guard lock(m_mutex);
        // Set before end(), because shellFor() asks refused() as soon as isOpen() is false and
        // then forgets the shell.
        m_refused = true;
    }
    end();
}

bool ChecksumShell::refused() const
{
    const std::lock_guard lock(m_mutex);
    return m_refused;
}

void ChecksumShell::close()
{
    m_input->close();
    end();
}

bool ChecksumShell::isOpen() const
{
    const std::lock_guard lock(m_mutex);
    return !m_ended;
}

bool ChecksumShell::hasherFailed() const
{
    const std::lock_guard lock(m_mutex);
    return m_hasherFailed;
}

qsizetype ChecksumShell::waiting() const
{
    const std::lock_guard lock(m_mutex);
    return qsizetype(m_requests.size());
}

// In hashing mode "/a" becomes three bytes, the name and its NUL; otherwise it is a command
// followed by an echo of the marker.
QByteArray ChecksumShell::encoded(Mode mode, const QString& path) const
{
    if (mode == Mode::hashing)
        return path.toUtf8() + '\0';
    // The command's input is the null device, so nothing it runs reads the commands after it.
    // The empty echo puts the marker on a line of its own; the parser skips empty lines.
    return "{ " + FileChecksum::sha256Command(path).toUtf8() + "\n} </dev/null\necho\necho " + m_token + "\n";
}

namespace {

// The hashing programs, Python's first (its hashlib is OpenSSL's, several times faster on large
// files than sha256sum), then Perl's. Each says it runs, then reads NUL-ended names and answers
// each with the file's digest (empty when it cannot be read) and the marker; a name is only ever
// opened, never printed. The first name read is thrown away: it holds whatever of the shell's
// text the shell had not read before it gave way. Both go inside single quotes.
constexpr char pythonHasher[] = R"(import hashlib, os, sys
end = os.environ["PEMO_CHECKSUM_END"].encode()
out = sys.stdout.buffer
out.write(b"pemo-sha256\n" + end + b"\n")
out.flush()
def names():
    pending = b""
    while True:
        chunk = os.read(0, 65536)
        if not chunk:
            return
        pending += chunk
        *complete, pending = pending.split(b"\0")
        yield from complete
skipped = False
for name in names():
    if not skipped:
        skipped = True
        continue
    digest = b""
    try:
        with open(name, "rb") as file:
            sha = hashlib.sha256()
            while True:
                block = file.read(1 << 20)
                if not block:
                    break
                sha.update(block)
            digest = sha.hexdigest().encode()
    except Exception:
        pass
    out.write(digest + b"\n" + end + b"\n")
    out.flush()
)";

// With $/ set to NUL, each read of STDIN takes one name and chomp removes its end; $| sends each
// answer at once instead of leaving it in a buffer while the client waits.
constexpr char perlHasher[] = R"(use Digest::SHA; $| = 1; $/ = "\0"; my $end = $ENV{PEMO_CHECKSUM_END};
print "pemo-sha256\n$end\n"; my $skipped = <STDIN>;
while (defined(my $path = <STDIN>)) {
    chomp $path; my $hex = "";
    if (open(my $file, "<:raw", $path)) {
        my $sha = Digest::SHA->new(256);
        $hex = eval { $sha->addfile($file); $sha->hexdigest } || ""; close $file;
    }
    print "$hex\n$end\n";
}
)";

} // namespace

// The start is queued like a checksum, so its greeting cannot be taken for a file's reply. It also
// counts in waiting() until the server has answered it.
void ChecksumShell::startHasher()
{
    const std::lock_guard sending(m_sendMutex);
    const auto request = std::make_shared<Request>();
    {
        const std::lock_guard lock(m_mutex);
        if (m_ended)
            return;
        m_requests.push_back(request);
        m_start = request;
        m_mode = Mode::starting;
    }
    // The trial run reads the null device, so it cannot swallow the text that follows. exec then
    // puts the hasher in the shell's place on the same input; the marker goes through the
    // environment, where both programs look for it.
    const QByteArray quiet =
        " </dev/null >/dev/null 2>&1; then PEMO_CHECKSUM_END=" + m_token + "; export PEMO_CHECKSUM_END; exec ";
    const QByteArray text = "if python3 -c 'import hashlib'" + quiet + "python3 -c '" + pythonHasher
                            + "' 2>/dev/null; fi\nif perl -MDigest::SHA -e 1" + quiet + "perl -e '" + perlHasher
                            + "' 2>/dev/null; fi\necho\necho " + m_token + "\n";
    if (!m_input->write(text))
        end();
}

// Empties the held names into one text, in the order they were queued. The caller holds
// m_sendMutex, which also guards m_hashingFed.
QByteArray ChecksumShell::takeHeld()
{
    Mode mode;
    std::deque<QString> held;
    {
        const std::lock_guard lock(m_mutex);
        if (m_mode == Mode::starting)
            return {};
        mode = m_mode;
        held.swap(m_held);
    }
    QByteArray text;
    // Ends the name that the hashing process throws away.
    if (mode == Mode::hashing && !m_hashingFed) {
        text += '\0';
        // Must happen only once: a further NUL would be read as an empty name, and its extra reply
        // would shift all later ones by one.
        m_hashingFed = true;
    }
    for (const QString& path : held)
        text += encoded(mode, path);
    return text;
}

std::shared_ptr<ChecksumShell::Request> ChecksumShell::sendChecksum(const QString& path)
{
    auto request = std::make_shared<Request>();
    // Queued and written in one step: the order of the queue is the order of the replies.
    const std::lock_guard sending(m_sendMutex);
    Mode mode;
    {
        const std::lock_guard lock(m_mutex);
        if (m_ended)
            return nullptr;
        m_requests.push_back(request);
        mode = m_mode;
        // Until the server says what runs, names wait; a waiter or the next one sends them.
        if (mode == Mode::starting) {
            m_held.push_back(path);
            return request;
        }
    }
    // mode is still right here: it only returns to starting in startHasher(), which needs
    // m_sendMutex as well. Names held earlier go first, as their requests are ahead in the queue.
    if (!m_input->write(takeHeld() + encoded(mode, path))) {
        end();
        return nullptr;
    }
    return request;
}

void ChecksumShell::sendHeld()
{
    const std::lock_guard sending(m_sendMutex);
    const QByteArray text = takeHeld();
    if (!text.isEmpty() && !m_input->write(text))
        end();
}

// Waits for the reply, and sends the held names itself if the mode becomes known meanwhile;
// receive() only wakes the waiters and writes nothing.
ChecksumShell::Reply ChecksumShell::await(const std::shared_ptr<Request>& request, std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        const bool answered =
            m_answered.wait(lock, stop, [&] { return request->done || (m_mode != Mode::starting && !m_held.empty()); });
        // False only when a stop was asked for and the reply is not there; a finished reply wins
        // over a stop. The question cannot be taken back from the server, so the whole input is
        // closed.
        if (!answered) {
            lock.unlock();
            m_input->close();
            return Reply{};
        }
        if (request->done)
            break;
        // sendHeld() takes both mutexes, so this one has to be free. If another waiter was
        // quicker, there is nothing left to send.
        lock.unlock();
        sendHeld();
        lock.lock();
    }
    if (request->ended)
        return Reply{std::nullopt, true};
    if (request->overflowed)
        return Reply{};
    return Reply{request->output, false};
}

namespace {

// Names of servers found to run no commands, shared by all ServerChecksums of the process and kept
// until it ends.
struct CommandlessServers {
    std::mutex mutex;
    std::set<QString> names;
};

CommandlessServers& commandlessServers()
{
    static CommandlessServers servers;
    return servers;
}

} // namespace

ServerChecksums::ServerChecksums(Opener opener, QString server) : m_opener(std::move(opener)), m_server(std::move(server))
{
}

QString ServerChecksums::serverName(const QString& username, const QString& host, qint64 port)
{
    return username + u'@' + host + u':' + QString::number(port);
}

bool ServerChecksums::runsNoCommands(const QString& server)
{
    CommandlessServers& servers = commandlessServers();
    const std::lock_guard lock(servers.mutex);
    return servers.names.contains(server);
}

void ServerChecksums::learnRunsNoCommands(const QString& server)
{
    CommandlessServers& servers = commandlessServers();
    const std::lock_guard lock(servers.mutex);
    servers.names.insert(server);
}

// Chooses the shell for the next path, or null when closed, when the server runs no commands, or
// when none is open and none can be opened. Ended shells are dropped first, after noting why they
// ended.
std::shared_ptr<ChecksumShell> ServerChecksums::shellFor()
{
    const std::lock_guard lock(m_mutex);
    if (m_closed)
        return nullptr;
    bool refused = false;
    std::erase_if(m_shells, [&](const auto& shell) {
        if (shell->isOpen())
            return false;
        // A hashing process that could not run ended its shell; the next shells stay shells.
        if (shell->hasherFailed())
            m_plainShells = true;
        refused = refused || shell->refused();
        return true;
    });
    if (refused) {
        m_refused = true;
        if (!m_server.isEmpty())
            learnRunsNoCommands(m_server);
    }
    if (m_refused || (!m_server.isEmpty() && runsNoCommands(m_server)))
        return nullptr;
    std::shared_ptr<ChecksumShell> idlest;
    qsizetype least = 0;
    for (const auto& shell : m_shells) {
        const qsizetype waiting = shell->waiting();
        if (!idlest || waiting < least) {
            idlest = shell;
            least = waiting;
        }
    }
    // An idle shell is reused at once. If the open ones have 2 and 1 requests waiting, another is
    // opened while there are fewer than maxShells; at the limit the one with 1 is taken.
    if (idlest && (least == 0 || qsizetype(m_shells.size()) >= maxShells))
        return idlest;
    auto started = m_opener();
    if (started) {
        if (!m_plainShells)
            started->startHasher();
        m_shells.push_back(started);
        return started;
    }
    return idlest;
}

// Sends at once, so several files can be under way before the first wait(). The owner must outlive
// this object, since wait() may ask it for another shell.
ServerChecksums::Pending::Pending(ServerChecksums& owner, std::optional<QString> path)
    : m_owner(&owner), m_path(std::move(path))
{
    if (m_path)
        send();
}

void ServerChecksums::Pending::send()
{
    m_shell = m_owner->shellFor();
    m_request = m_shell ? m_shell->sendChecksum(*m_path) : nullptr;
}

ServerChecksums::Pending ServerChecksums::start(const QString& path)
{
    // A shell reading its commands would drop the byte, and a NUL ends a name for the hashing
    // process: either would name another file.
    if (path.contains(QChar(0)))
        return Pending(*this, std::nullopt);
    return Pending(*this, path);
}

std::optional<FileChecksum> ServerChecksums::Pending::wait(std::stop_token stop)
{
    if (!m_path)
        return std::nullopt;
    // A shell that ends under a waiting run (another run was stopped, the server ended it) is
    // replaced once.
    for (int attempt = 0; attempt < 2 && !stop.stop_requested(); ++attempt) {
        if (attempt > 0)
            send();
        if (!m_shell)
            return std::nullopt;
        // The shell ended between being chosen and being asked; the next attempt picks another.
        if (!m_request)
            continue;
        const ChecksumShell::Reply reply = m_shell->await(m_request, stop);
        if (reply.ended)
            continue;
        if (!reply.output)
            return std::nullopt;
        return FileChecksum::parseSHA256Output(QString::fromUtf8(*reply.output));
    }
    return std::nullopt;
}

namespace {

class ShellChecksumRequest final : public ServerChecksumRequest {
public:
    explicit ShellChecksumRequest(ServerChecksums::Pending pending) : m_pending(std::move(pending)) {}
    std::optional<FileChecksum> wait(std::stop_token stop) override { return m_pending.wait(std::move(stop)); }

private:
    ServerChecksums::Pending m_pending;
};

} // namespace

std::unique_ptr<ServerChecksumRequest> ServerChecksums::request(const QString& path)
{
    return std::make_unique<ShellChecksumRequest>(start(path));
}

std::optional<FileChecksum> ServerChecksums::sha256(const QString& path, std::stop_token stop)
{
    return start(path).wait(std::move(stop));
}

// m_closed is set before any shell closes: runs woken by the closing try once more, and shellFor()
// must then give them null instead of opening a new shell.
void ServerChecksums::closeAll()
{
    std::vector<std::shared_ptr<ChecksumShell>> shells;
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        shells.swap(m_shells);
    }
    for (const auto& shell : shells)
        shell->close();
}

} // namespace pemo
