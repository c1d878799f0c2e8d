/*
 * Carries out file operations on an FTP server by running curl anew for each request, so no
 * session stays open between calls. A path is checked for control characters and normalized before
 * it goes into a command; run() then checks the login and builds the configuration, and check()
 * turns a failed result into an error. Lookups of single items rest on listings, and changes are
 * raw commands sent along with a request for the root. The only state changed between calls is
 * whether the server knows MLSD, guarded by m_lock and here only ever set to false.
 */
#include "FTP/FTPFileSystem.hpp"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FTP/CurlErrors.hpp"
#include "FTP/FTPListingParser.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "Posix/FileIO.hpp"
#include "Posix/UniqueFd.hpp"
#include "RemotePath.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// Gives nothing for any failure of stat, not just for a missing file.
std::optional<qint64> fileSize(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return qint64(info.st_size);
}

} // namespace

// An empty user name becomes "anonymous". The login is not checked here, so a bad host or name
// shows only at the first operation.
FTPFileSystem::FTPFileSystem(const QString& host, qint64 port, const QString& username, const QString& password,
                             bool useTLS, bool allowInvalidCertificate, const QString& curlProgram,
                             ListingBounds listingBounds)
    : m_login{host, port, username.isEmpty() ? u"anonymous"_s : username, password, useTLS, allowInvalidCertificate}
    , m_curlProgram(curlProgram)
    , m_listingBounds(listingBounds)
{
}

// With no session to open, listing the root is the test of host, TLS and login. It also settles
// early whether MLSD works.
void FTPFileSystem::connect(std::stop_token stop)
{
    (void)list(u"/"_s, stop);
}

// The answer can turn from true to false after a listing. Servers may leave entries such as dot
// files out of a LIST reply, so the fallback does not promise a full folder.
bool FTPFileSystem::listsAllEntries() const
{
    std::lock_guard lock(m_lock);
    return m_supportsMLSD;
}

std::optional<FileChecksum> FTPFileSystem::serverChecksum(const QString&, std::stop_token)
{
    return std::nullopt;
}

QString FTPFileSystem::homeDirectory(std::stop_token)
{
    return u"/"_s;
}

QString FTPFileSystem::url(const QString& path, bool directory) const
{
    return CurlConfig::url(m_login, path, directory);
}

CurlRun FTPFileSystem::run(QStringList arguments, const QStringList& commands, bool createsFolders) const
{
    // Refused before anything starts: the login goes into every run's configuration.
    CurlConfig::checkLogin(m_login);
    CurlRun run;
    run.program = m_curlProgram;
    run.arguments = std::move(arguments);
    run.config = CurlConfig::text(m_login, commands, createsFolders);
    return run;
}

// For requests that touch no local file. Transfers call runCurl() directly, since their start
// offset would no longer fit after a partial run.
CurlResult FTPFileSystem::retrying(QStringList arguments, const QStringList& commands, std::stop_token stop) const
{
    return runCurlRetrying(run(std::move(arguments), commands), stop);
}

void FTPFileSystem::check(const CurlResult& result, const QString& path) const
{
    checkCurlResult(result, m_login.host, path);
}

void FTPFileSystem::quote(const QStringList& commands, const QString& path, std::stop_token stop) const
{
    for (const QString& command : commands)
        CurlConfig::checkTransferable(command, path);
    // The request for the root's head transfers no listing; it only gives curl a reason to log in
    // and send the commands, in order. The error names the caller's path, not the root.
    check(retrying({u"--head"_s, url(u"/"_s, true)}, commands, stop), path);
}

QList<FileItem> FTPFileSystem::list(const QString& path, std::stop_token stop)
{
    CurlConfig::checkTransferable(path, path);
    const QString folder = RemotePath::normalize(path);
    const auto tooLarge = [&] {
        return PemoError::generic(L(u"Die Auflistung von „%1“ ist zu groß, um sie zu lesen."_s.arg(path),
                                    u"The listing of “%1” is too large to be read."_s.arg(path)));
    };
    // The data connection may end inside a line (the server or the network cut it) and still
    // be followed by a success reply: the broken last line would pass for an entry.
    const auto requireWholeLines = [&](const QByteArray& output) {
        if (!output.isEmpty() && !output.endsWith('\n') && !output.endsWith('\r'))
            throw PemoError::generic(
                L(u"Die Auflistung von „%1“ kam unvollständig an; der Ordner wurde nicht gelesen."_s.arg(path),
                  u"The listing of “%1” arrived incomplete; the folder was not read."_s.arg(path)));
    };
    ListingBudget budget(path, m_listingBounds);

    bool mlsd;
    {
        // The lock covers only the copy, so listings in other threads do not wait for this one's
        // curl. Two of them may both find MLSD missing; they then write the same value.
        std::lock_guard lock(m_lock);
        mlsd = m_supportsMLSD;
    }
    if (mlsd) {
        const CurlResult result = retrying({u"-X"_s, u"MLSD"_s, url(folder, true)}, {}, stop);
        // Tested before the status: curl was ended because of the size, and check() could take
        // that for a cancellation.
        if (result.outputTooLarge)
            throw tooLarge();
        if (!result.signalled && result.status == 0) {
            requireWholeLines(result.output);
            return FTPListing::parseMLSD(QString::fromUtf8(result.output), folder, &budget);
        }
        // These are FTP's replies for a command or parameter the server does not know or
        // implement. They mean "try LIST", not that the folder cannot be read.
        const bool unknown = !result.signalled
            && (result.error.contains("500"_L1) || result.error.contains("502"_L1) || result.error.contains("504"_L1));
        // check() throws for every failed result, so the code below is reached only when MLSD is
        // unknown.
        if (!unknown)
            check(result, path);
        // Later listings by this object go straight to LIST and save the refused attempt.
        std::lock_guard lock(m_lock);
        m_supportsMLSD = false;
    }

    // Without "-X" curl sends LIST, whose format differs between servers.
    const CurlResult result = retrying({url(folder, true)}, {}, stop);
    if (result.outputTooLarge)
        throw tooLarge();
    check(result, path);
    requireWholeLines(result.output);
    bool understood = true;
    // The current time is passed along because LIST lines often give a date without its year.
    QList<FileItem> items = FTPListing::parseList(QString::fromUtf8(result.output), folder,
                                                  QDateTime::currentDateTimeUtc(), &budget, &understood);
    // Returning the items here would make an unreadable listing look like an empty or shorter
    // folder.
    if (!understood)
        throw PemoError::generic(
            L(u"Die Auflistung von „%1“ kam in einer Form, die nicht gelesen werden kann; der Ordner wurde nicht gelesen."_s
                  .arg(path),
              u"The listing of “%1” came in a form that cannot be read; the folder was not read."_s.arg(path)));
    return items;
}

// A failed run gives nothing instead of an error, and store() then sends the whole file. A
// cancellation or an unusable login still throws.
std::optional<qint64> FTPFileSystem::remoteSize(const QString& path, std::stop_token stop) const
{
    // --head on a file sends SIZE (and MDTM) and writes the answers as header lines.
    const CurlResult result = retrying({u"--head"_s, url(path, false)}, {}, stop);
    if (result.signalled || result.status != 0 || result.outputTooLarge)
        return std::nullopt;
    const QByteArray field = "content-length:";
    for (const QByteArray& line : result.output.split('\n')) {
        // The comparison ignores case. "Content-Length: 1234" followed by CR gives 1234, as
        // trimming removes the blank and the CR.
        if (!line.toLower().startsWith(field))
            continue;
        bool ok = false;
        const qint64 size = line.sliced(field.size()).trimmed().toLongLong(&ok);
        return ok && size >= 0 ? std::optional<qint64>(size) : std::nullopt;
    }
    return std::nullopt;
}

FileItem FTPFileSystem::stat(const QString& path, std::stop_token stop)
{
    CurlConfig::checkTransferable(path, path);
    const QString normalized = RemotePath::normalize(path);
    // The root appears in no parent's listing, so its entry is made up without asking the server.
    if (normalized == u"/"_s)
        return FileItem{u"/"_s, u"/"_s, true, false, 0, std::nullopt, std::nullopt};
    // Reads the whole parent folder for one entry, so a loop over many siblings should call list()
    // once instead.
    for (const FileItem& item : list(RemotePath::parent(normalized), stop)) {
        if (item.path == normalized)
            return item;
    }
    throw PemoError::notFound(path);
}

void FTPFileSystem::createDirectory(const QString& path, std::stop_token stop)
{
    CurlConfig::checkTransferable(path, path);
    quote({u"MKD "_s + RemotePath::normalize(path)}, path, stop);
}

void FTPFileSystem::removeFile(const QString& path, std::stop_token stop)
{
    CurlConfig::checkTransferable(path, path);
    quote({u"DELE "_s + RemotePath::normalize(path)}, path, stop);
}

void FTPFileSystem::removeDirectory(const QString& path, std::stop_token stop)
{
    CurlConfig::checkTransferable(path, path);
    quote({u"RMD "_s + RemotePath::normalize(path)}, path, stop);
}

void FTPFileSystem::rename(const QString& from, const QString& to, std::stop_token stop)
{
    CurlConfig::checkTransferable(from, from);
    CurlConfig::checkTransferable(to, to);
    // The two commands belong together and in this order. When the server refuses RNFR, curl ends
    // the run there and RNTO is not sent.
    quote({u"RNFR "_s + RemotePath::normalize(from), u"RNTO "_s + RemotePath::normalize(to)}, from, stop);
}

void FTPFileSystem::setPermissions(const QString& path, quint16 mode, std::stop_token stop)
{
    CurlConfig::checkTransferable(path, path);
    // SITE CHMOD, like MFMT below, is an extension that servers may lack. Its refusal throws here,
    // whereas uploadAndFinish() lets it pass.
    quote({u"SITE CHMOD "_s + Permissions::octal(mode) + u' ' + RemotePath::normalize(path)}, path, stop);
}

void FTPFileSystem::setModificationDate(const QString& path, const QDateTime& date, std::stop_token stop)
{
    CurlConfig::checkTransferable(path, path);
    quote({u"MFMT "_s + FTPListing::timestamp(date) + u' ' + RemotePath::normalize(path)}, path, stop);
}

void FTPFileSystem::download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                             const TransferProgress& progress, std::stop_token stop)
{
    CurlConfig::checkTransferable(remotePath, remotePath);
    CurlRun download = run({u"-C"_s, QString::number(resumeFrom), u"-o"_s, localPath, url(remotePath, false)}, {});
    // An old file would otherwise be reported as progress and would hide that curl created none.
    // This follows run(), so a refused login leaves the old file in place.
    if (resumeFrom == 0)
        QFile::remove(localPath);
    // curl writes the file itself, so its size on disk is the progress, resumed part included:
    // 1000 bytes kept and 500 fetched report 1500.
    const auto report = [&] {
        if (!progress)
            return;
        if (const auto size = fileSize(localPath))
            progress(*size);
    };
    download.tick = report;

    check(runCurl(download, stop), remotePath);
    if (!fileSize(localPath)) {
        // curl creates no file for an empty server file.
        const UniqueFd created(::open(QFile::encodeName(localPath).constData(),
                                      O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (!created)
            throw localFileError(errno, localPath);
    }
    // A download shorter than one tick interval has reported nothing yet, and a longer one may
    // have grown since its last tick.
    report();
}

void FTPFileSystem::upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                           const TransferProgress& progress, std::stop_token stop)
{
    store(localPath, remotePath, resumeFrom, {}, false, progress, stop);
}

UploadEnd FTPFileSystem::uploadAndFinish(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                                         const std::optional<QDateTime>& modified,
                                         const std::optional<quint16>& permissions, const TransferProgress& progress,
                                         std::stop_token stop)
{
    CurlConfig::checkTransferable(remotePath, remotePath);
    // The commands need the normalized path as it stands, while store() percent-encodes its own
    // copy for the URL.
    const QString path = RemotePath::normalize(remotePath);
    // "-": after the transfer; "*": its refusal is no failure of the run.
    QStringList after;
    if (modified)
        after.append(u"-*MFMT "_s + FTPListing::timestamp(*modified) + u' ' + path);
    if (permissions)
        after.append(u"-*SITE CHMOD "_s + Permissions::octal(*permissions) + u' ' + path);
    UploadEnd end;
    end.size = store(localPath, remotePath, resumeFrom, after, true, progress, stop);
    // These two record what was asked for; a refusal hidden by "*" does not show in the run's
    // result.
    end.dated = modified.has_value();
    end.permitted = permissions.has_value();
    return end;
}

// The common part of both uploads. Returns the file's full size on the server as curl counted it,
// or nothing when reportSize is false or curl's output is no number.
std::optional<qint64> FTPFileSystem::store(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                                           const QStringList& after, bool reportSize,
                                           const TransferProgress& progress, std::stop_token stop)
{
    CurlConfig::checkTransferable(remotePath, remotePath);
    // Opened first, so an unreadable file fails before the server is contacted. The descriptor has
    // to stay open until runCurl() returns.
    const UniqueFd file(::open(QFile::encodeName(localPath).constData(), O_RDONLY | O_CLOEXEC));
    if (!file)
        throw localFileError(errno, localPath);

    qint64 offset = 0;
    if (resumeFrom > 0) {
        // Asked right before appending: after a stopped upload the server may still be
        // writing what reached it, so an earlier look (a listing) can be behind. A size other
        // than the position reached means bytes are missing or came twice: start over.
        const std::optional<qint64> held = remoteSize(remotePath, stop);
        struct stat info;
        // A failed fstat counts as size 0, which is below any resumeFrom here and so leads to a
        // fresh start.
        const qint64 localSize = ::fstat(file.get(), &info) == 0 ? qint64(info.st_size) : 0;
        // With resumeFrom 5000 and a local file of 8000 bytes, 5000 held on the server resumes at
        // 5000; 4800 held, or an unknown size, starts at 0.
        if (held && *held == resumeFrom && resumeFrom <= localSize)
            offset = resumeFrom;
    }
    // runCurl() reads from the descriptor's current position, so this seek and startOffset must
    // agree.
    if (::lseek(file.get(), off_t(offset), SEEK_SET) < 0)
        throwFileError(errno, localPath);

    QStringList arguments = {u"-T"_s, u"-"_s};
    // An upload leaves curl's standard output free, so the byte count is all that arrives there.
    if (reportSize)
        arguments.append({u"-w"_s, u"%{size_upload}"_s});
    // Without this switch the server would replace the file with only the remaining part.
    if (offset != 0)
        arguments.append(u"--append"_s);
    arguments.append(url(remotePath, false));
    CurlRun upload = run(std::move(arguments), after, true);
    upload.uploadFrom = file.get();
    upload.uploadPath = localPath;
    upload.startOffset = offset;
    upload.progress = progress;
    const CurlResult result = runCurl(upload, stop);
    check(result, remotePath);
    bool ok = false;
    const qint64 sent = result.output.trimmed().toLongLong(&ok);
    if (!reportSize || !ok)
        return std::nullopt;
    // curl counts this run alone: offset 5000 and 3000 bytes sent make 8000.
    return offset + sent;
}

} // namespace pemo
