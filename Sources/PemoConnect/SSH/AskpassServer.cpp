#include "SSH/AskpassServer.hpp"

#include <QFile>
#include <QHashFunctions>
#include <QStringList>
#include <QUuid>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "JsonCoding.hpp"
#include "PemoError.hpp"
#include "Posix/FileIO.hpp"
#include "Posix/UniqueFd.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// ssh runs this with the question as $1 and SSH_ASKPASS_PROMPT naming its kind; "\n" stays
// literal for tr and printf.
constexpr char kHelperScript[] =
    "#!/bin/sh\n"
    "# Reicht eine R\xc3\xbc" "ckfrage von ssh an ftp-pemo weiter. Antwort: \"OK<text>\" oder \"NO\".\n"
    "prompt=$(printf '%s' \"$1\" | /usr/bin/base64 | /usr/bin/tr -d '\\n')\n"
    "reply=$(printf '%s\\n%s\\n' \"${SSH_ASKPASS_PROMPT:-secret}\" \"$prompt\" | /usr/bin/nc -U "
    "\"$PEMO_ASKPASS_SOCKET\") || exit 1\n"
    "case \"$reply\" in\n"
    "  OK*) printf '%s\\n' \"${reply#OK}\"; exit 0 ;;\n"
    "  *) exit 1 ;;\n"
    "esac\n";

// What one script connection may send; ssh's questions are far shorter.
constexpr qsizetype kMaxQuestionBytes = 1 << 20;
// The path field of the socket address as the relay's format has it: 104 bytes with the end.
constexpr qsizetype kMaxSocketPathBytes = 103;

[[noreturn]] void throwSystemError(const QString& what)
{
    throw std::system_error(errno, std::generic_category(), what.toStdString());
}

constexpr char kFolderParent[] = "/tmp";
constexpr qsizetype kFolderSuffixDigits = 8;

// "pemo-<uid>-"; a folder's name is this and kFolderSuffixDigits upper-case hex digits.
QByteArray folderPrefix()
{
    return "pemo-" + QByteArray::number(::getuid()) + '-';
}

// A relay holds an exclusive flock() on this file for as long as it lives. The descriptor is
// close-on-exec, so ssh and the askpass script never share the lock: it goes with the relay's
// process, however that ends.
constexpr char kLockName[] = "lock";
// The lock file is locked under this name and then renamed, so that a sweep never finds an
// unlocked "lock" in a folder that is still being made.
constexpr char kLockDraftName[] = "lock.new";

bool isFolderName(std::string_view name, std::string_view prefix)
{
    if (!name.starts_with(prefix) || name.size() != prefix.size() + size_t(kFolderSuffixDigits))
        return false;
    for (const char c : name.substr(prefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The names in the folder open as fd, without "." and "..".
std::vector<std::string> entryNames(int fd)
{
    std::vector<std::string> names;
    const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return names;
    struct CloseDirectory {
        void operator()(DIR* directory) const { ::closedir(directory); }
    };
    const std::unique_ptr<DIR, CloseDirectory> listing(::fdopendir(own));
    if (!listing) {
        ::close(own);
        return names;
    }
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    return names;
}

// Removes the folder `name` in parent when it is a relay folder of this user whose relay has
// gone: a real directory owned by us, holding a lock file of ours that nobody holds. Works on
// descriptors, so no link is followed, and only unlinks entries of that one folder. A folder
// without a lock file may belong to a running relay of a build that did not lock, and stays.
void removeIfStale(int parent, const char* name)
{
    const uid_t owner = ::geteuid();
    struct stat folder {};
    if (::fstatat(parent, name, &folder, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(folder.st_mode)
        || folder.st_uid != owner)
        return;
    const UniqueFd directory(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (!directory || ::fstat(directory.get(), &opened) != 0 || !sameFile(opened, folder))
        return;

    const UniqueFd lock(::openat(directory.get(), kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat lockFile {};
    if (!lock || ::fstat(lock.get(), &lockFile) != 0 || !S_ISREG(lockFile.st_mode) || lockFile.st_uid != owner)
        return;
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return; // its relay is running

    // A sweep of another relay may have removed the folder between our open and our lock;
    // then the file is gone, or a new folder of the same name is there.
    struct stat now {};
    if (::fstat(lock.get(), &lockFile) != 0 || lockFile.st_nlink == 0
        || ::fstatat(directory.get(), kLockName, &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, lockFile)
        || ::fstatat(parent, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, folder))
        return;

    // Everything but the lock first; anything that will not go (a subfolder, which no relay
    // makes) leaves the folder and its lock as they are.
    bool emptied = true;
    for (const std::string& entry : entryNames(directory.get())) {
        if (entry != kLockName && ::unlinkat(directory.get(), entry.c_str(), 0) != 0 && errno != ENOENT)
            emptied = false;
    }
    if (!emptied)
        return;
    ::unlinkat(directory.get(), kLockName, 0);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// The folders left by relays of this user whose process ended without stop() (killed,
// crashed). Best effort: what cannot be looked at or removed stays.
void removeStaleFolders()
{
    const UniqueFd parent(::open(kFolderParent, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        return;
    const QByteArray prefix = folderPrefix();
    for (const std::string& name : entryNames(parent.get())) {
        if (isFolderName(name, std::string_view(prefix.constData(), size_t(prefix.size()))))
            removeIfStale(parent.get(), name.c_str());
    }
}

// Creates the locked lock file in the new folder; the descriptor holds the lock.
UniqueFd lockFolder(const QString& directory)
{
    const QByteArray folder = QFile::encodeName(directory) + '/';
    const QByteArray draft = folder + kLockDraftName;
    const QByteArray target = folder + kLockName;
    UniqueFd fd(::open(draft.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::rename(draft.constData(), target.constData()) != 0)
        throwSystemError(QString::fromLocal8Bit(target));
    return fd;
}

// Removes the private folder unless construction got through.
class FolderGuard {
public:
    explicit FolderGuard(QString path) : m_path(std::move(path)) {}
    ~FolderGuard()
    {
        if (!m_path.isEmpty()) {
            std::error_code ignored;
            std::filesystem::remove_all(QFile::encodeName(m_path).toStdString(), ignored);
        }
    }
    void dismiss() { m_path.clear(); }

private:
    QString m_path;
};

// Written beside its place and moved there, so that ssh never runs half a script.
void writeHelper(const QString& path)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".tmp";
    {
        UniqueFd fd(::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
        if (!fd)
            throwSystemError(path);
        if (!writeFully(fd.get(), QByteArrayView(kHelperScript, sizeof(kHelperScript) - 1))) {
            const int error = errno;
            ::unlink(temporary.constData());
            errno = error;
            throwSystemError(path);
        }
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        errno = error;
        throwSystemError(path);
    }
    if (::chmod(target.constData(), 0700) != 0)
        throwSystemError(path);
}

// Strict Base64: the standard alphabet, padded to a multiple of four, nothing skipped.
std::optional<QByteArray> decodeStrictBase64(const QString& text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'=') {
            ++padding;
            continue;
        }
        const bool alphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
            || c == u'+' || c == u'/';
        if (!alphabet || padding > 0)
            return std::nullopt;
    }
    if (padding > 2)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// The script's two lines: the kind word and the Base64 of the question.
SSHPromptRequest parseRequest(const QByteArray& collected)
{
    const QStringList pieces = QString::fromUtf8(collected).split(u'\n', Qt::KeepEmptyParts);
    const QString word = pieces.isEmpty() ? u"secret"_s : pieces.at(0);
    QString question;
    if (pieces.size() > 1) {
        if (auto bytes = decodeStrictBase64(pieces.at(1)))
            question = QString::fromUtf8(*bytes);
    }
    SSHPromptRequest::Kind kind = SSHPromptRequest::Kind::secret;
    if (word == u"confirm"_s || question.contains(u"(yes/no"_s))
        kind = SSHPromptRequest::Kind::confirm;
    else if (word == u"none"_s)
        kind = SSHPromptRequest::Kind::info;
    return SSHPromptRequest{kind, question};
}

// "OK<answer>\n" or "NO\n"; a confirmation is answered "yes" whatever the text. The bytes
// end at a zero byte, as a C string would.
QByteArray makeReply(SSHPromptRequest::Kind kind, const std::optional<QString>& answer)
{
    QByteArray reply;
    if (!answer)
        reply = "NO\n";
    else
        reply = "OK" + (kind == SSHPromptRequest::Kind::confirm ? QByteArray("yes") : answer->toUtf8()) + '\n';
    const qsizetype zero = reply.indexOf('\0');
    if (zero >= 0)
        reply.truncate(zero);
    return reply;
}

} // namespace

struct AskpassServer::State {
    struct Connection {
        UniqueFd fd;
        std::atomic<bool> finished{false};
        std::jthread thread; // declared last: joined before the descriptor closes
    };

    SSHPromptHandler handler;
    QString directory;
    QString socketPath;
    QString helperPath;
    UniqueFd folderLock; // held until the folder is gone
    UniqueFd listener;
    std::jthread acceptThread;

    std::mutex mutex;
    bool stopped = false;                               // guarded by mutex
    std::list<std::unique_ptr<Connection>> connections; // guarded by mutex

    void acceptLoop();
    void serve(Connection& connection, std::stop_token stop);

    ~State()
    {
        // stop() has joined everything but a thread that called it from its own handler.
        connections.clear();
    }
};

void AskpassServer::State::acceptLoop()
{
    for (;;) {
        UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!accepted) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // stop() shut the socket down, or the socket broke
        }
        const std::lock_guard lock(mutex);
        if (stopped)
            return;
        // Threads of answered questions have ended; their join returns at once.
        connections.remove_if([](const std::unique_ptr<Connection>& c) { return c->finished.load(); });
        auto connection = std::make_unique<Connection>();
        connection->fd = std::move(accepted);
        Connection* raw = connection.get();
        try {
            connection->thread = std::jthread([this, raw](std::stop_token stop) {
                serve(*raw, stop);
                raw->finished = true;
            });
        } catch (const std::system_error&) {
            continue; // no thread for it: the connection closes and the script fails
        }
        connections.push_back(std::move(connection));
    }
}

void AskpassServer::State::serve(Connection& connection, std::stop_token stop)
{
    const int fd = connection.fd.get();
    QByteArray collected;
    char buffer[4096];
    while (collected.count('\n') < 2 && collected.size() < kMaxQuestionBytes) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        collected.append(buffer, got);
    }
    if (stop.stop_requested())
        return;

    const SSHPromptRequest request = parseRequest(collected);
    std::optional<QString> answer;
    try {
        answer = handler(request, stop);
    } catch (...) {
        answer.reset(); // a failing handler counts as a cancellation
    }
    if (stop.stop_requested())
        return; // the relay is going; the script sees the end and fails

    // One write; a short or failed one is not retried.
    const QByteArray reply = makeReply(request.kind, answer);
    (void)::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_RDWR);
}

AskpassServer::AskpassServer(SSHPromptHandler handler) : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    s.handler = std::move(handler);

    removeStaleFolders();

    s.directory = QFile::decodeName(QByteArray(kFolderParent) + '/' + folderPrefix())
        + uuidString(QUuid::createUuid()).left(kFolderSuffixDigits);
    const QByteArray directory = QFile::encodeName(s.directory);
    // mkdir, not "make if missing": a folder someone else made in /tmp is never taken over.
    if (::mkdir(directory.constData(), 0700) != 0)
        throwSystemError(s.directory);
    FolderGuard guard(s.directory);
    if (::chmod(directory.constData(), 0700) != 0)
        throwSystemError(s.directory);
    s.folderLock = lockFolder(s.directory);

    s.socketPath = s.directory + u"/ask.sock"_s;
    s.helperPath = s.directory + u"/askpass.sh"_s;
    writeHelper(s.helperPath);

    s.listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.listener)
        throw PemoError::generic(u"socket"_s);
    const QByteArray path = s.socketPath.toUtf8();
    sockaddr_un address{};
    if (path.size() > kMaxSocketPathBytes || size_t(path.size()) >= sizeof(address.sun_path))
        throw PemoError::generic(u"socket path"_s);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::bind(s.listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(s.listener.get(), 4) != 0) {
        s.listener.reset();
        throw PemoError::generic(u"bind"_s);
    }
    ::chmod(path.constData(), 0600); // the folder is private already

    s.acceptThread = std::jthread([&s] { s.acceptLoop(); });
    guard.dismiss();
}

AskpassServer::~AskpassServer()
{
    stop();
}

void AskpassServer::stop()
{
    State& s = *m_state;
    {
        const std::lock_guard lock(s.mutex);
        if (s.stopped)
            return;
        s.stopped = true;
    }
    const auto self = std::this_thread::get_id();

    // Closing alone does not wake a thread blocked in accept() on Linux; shutting down does.
    ::shutdown(s.listener.get(), SHUT_RDWR);
    if (s.acceptThread.joinable() && s.acceptThread.get_id() != self)
        s.acceptThread.join();
    s.listener.reset();

    // The folder goes before any script is told to end, so that a script ended by the stop
    // finds nothing of the relay left behind.
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(s.directory).toStdString(), ignored);
    s.folderLock.reset();

    std::list<std::unique_ptr<State::Connection>> open;
    {
        const std::lock_guard lock(s.mutex);
        open.swap(s.connections);
    }
    for (const auto& connection : open) {
        connection->thread.request_stop();
        ::shutdown(connection->fd.get(), SHUT_RDWR); // wakes a read; the script sees the end
    }

    for (auto& connection : open) {
        if (connection->thread.get_id() == self) {
            // Called from this question's own handler: its thread ends right after, and the
            // relay's destruction joins it.
            const std::lock_guard lock(s.mutex);
            s.connections.push_back(std::move(connection));
        }
    }
    open.clear(); // joins the others
}

const QString& AskpassServer::socketPath() const
{
    return m_state->socketPath;
}

const QString& AskpassServer::helperPath() const
{
    return m_state->helperPath;
}

const QString& AskpassServer::directory() const
{
    return m_state->directory;
}

} // namespace pemo
