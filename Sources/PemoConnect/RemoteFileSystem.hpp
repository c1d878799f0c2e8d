#pragma once

// What every kind of server offers the rest of the program: listing, changing and moving
// files, and the transfers. One object per connection, shared by every window and job of its
// bookmark, so each backend is thread-safe and runs several calls at once; every call that
// waits takes a stop token that ends it.

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "FileChecksum.hpp"
#include "Models.hpp"
#include "PemoError.hpp"

namespace pemo {

// Called with the absolute byte position reached in the file (resume offset included).
// May be called from any thread.
using TransferProgress = std::function<void(qint64 position)>;

// How RemoteFileSystem::walk treats what a listing names.
struct WalkOptions {
    // A listed entry that is not a direct child of the folder listed (see isListedChild)
    // fails the walk with strayEntry() instead of being left out.
    bool strayFails = false;
    // Called with every item kept, before it is entered; it may throw to end the walk.
    std::function<void(const FileItem&)> accept;
};

// What an upload learned on its way that spares a request after it.
struct UploadEnd {
    bool dated = false;         // the file carries the modification date asked for
    bool permitted = false;     // the file carries the permissions asked for
    std::optional<qint64> size; // the file's size on the server as the upload closed it
};

// What a download from the start learned of its source (RemoteFileSystem::statAndDownload).
struct DownloadSeen {
    FileItem before;               // as stat() gives it, asked before the first byte came
    std::optional<FileItem> after; // as downloadAndStat() tells it
};

// A server checksum asked for before it is needed (RemoteFileSystem::requestServerChecksum).
class ServerChecksumRequest {
public:
    virtual ~ServerChecksumRequest() = default;
    // What serverChecksum() answers for the file, failures and stops included. Once.
    virtual std::optional<FileChecksum> wait(std::stop_token stop) = 0;
};

// The one interface to a server. Implementations accept concurrent calls from several
// threads. Blocking members run on a worker thread and end with PemoError::cancelled()
// when their stop token is triggered.
class RemoteFileSystem {
public:
    virtual ~RemoteFileSystem() = default;

    virtual bool isEncrypted() const = 0;
    virtual bool preservesModificationDates() const { return true; }
    virtual bool uploadsAtomically() const { return false; }
    virtual std::optional<FileChecksum> serverChecksum(const QString& path, std::stop_token stop);
    // serverChecksum() asked now and awaited later: a backend that can sends the request at
    // once, so the server works on it while the caller goes on; by default wait() asks. The
    // request must not outlive the backend.
    virtual std::unique_ptr<ServerChecksumRequest> requestServerChecksum(const QString& path);
    virtual QString homeDirectory(std::stop_token stop) = 0;
    virtual QList<FileItem> list(const QString& path, std::stop_token stop) = 0;
    // How many listings walk() keeps under way at once. A backend whose connection carries
    // several requests together answers more than one; walk() then lists the next folders on
    // threads of its own while it goes through the one at hand, with the same result.
    virtual int listingsAtOnce() const { return 1; }
    virtual FileItem stat(const QString& path, std::stop_token stop) = 0;
    virtual void createDirectory(const QString& path, std::stop_token stop) = 0;
    virtual void removeFile(const QString& path, std::stop_token stop) = 0;
    virtual void removeDirectory(const QString& path, std::stop_token stop) = 0;
    virtual void rename(const QString& from, const QString& to, std::stop_token stop) = 0;
    // Renames from onto to in one step, replacing a file there, where the server can; false,
    // with nothing done, where it cannot.
    virtual bool renameOver(const QString& /*from*/, const QString& /*to*/, std::stop_token) { return false; }
    virtual void setPermissions(const QString& path, quint16 mode, std::stop_token stop) = 0;
    virtual void setModificationDate(const QString& path, const QDateTime& date, std::stop_token stop) = 0;
    virtual void download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                          const TransferProgress& progress, std::stop_token stop) = 0;
    virtual void upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                        const TransferProgress& progress, std::stop_token stop) = 0;
    // Closes the connection and blocks until it is closed (a child process has ended, a
    // channel is shut): call it off the main thread. Never fails; operations still running
    // end with an error. Any thread, any number of calls.
    virtual void disconnect() = 0;
    // Whether the connection still works. Backends that keep a lasting connection (the SSH
    // ones) answer false once it has broken, so their owner can open a new one; the others
    // open a connection per operation and always answer true. Never blocks.
    virtual bool isConnected() const { return true; }
    // Whether the server of a connection that is still up has stopped answering: it has left
    // a keep-alive unanswered for a whole interval, as a server that froze or a network that
    // went quiet does. A request sent now would wait until the keep-alives give up, so its
    // owner had better open a new one; what runs on it goes on waiting. False for the
    // backends that cannot tell. Never blocks.
    virtual bool hasGoneSilent() const { return false; }
    // A count that grows with whatever the server sends on a lasting connection, so that two
    // readings tell whether it said anything in between; nothing for the backends that open
    // a connection per operation. Never blocks.
    virtual std::optional<quint64> receivedSoFar() const { return std::nullopt; }
    // download(); a backend that can also tells, from requests that go with the reads, what
    // stat() would give for the file just after the download. By default nothing: the caller
    // asks stat() itself. expectedSize: the file's size as the caller learned it just before;
    // the backend may ask for no more than that at first (it reads a longer file all the same).
    virtual std::optional<FileItem> downloadAndStat(const QString& remotePath, const QString& localPath,
                                                    qint64 resumeFrom, qint64 expectedSize,
                                                    const TransferProgress& progress, std::stop_token stop);
    // stat() of the file, then downloadAndStat() of it from the start with the size stat()
    // gave; a backend that can sends the two first requests together, so the download does not
    // wait for the answer to the stat. known receives that answer before anything is written
    // to localPath; what it throws ends the call. By default the calls go one after another.
    virtual DownloadSeen statAndDownload(const QString& remotePath, const QString& localPath,
                                         const std::function<void(const FileItem&)>& known,
                                         const TransferProgress& progress, std::stop_token stop);
    // The downloads from the start that are to begin next on this connection, by remote
    // path, in the order they are expected. A backend that can sends their first requests
    // ahead, so that statAndDownload() of such a path finds them answered; nothing else
    // changes, and what is not taken soon is given up. By default nothing.
    virtual void expectDownloads(const QStringList& /*remotePaths*/) {}
    // upload(); a backend that can also gives the file the date and the permissions (when
    // there are some) before it is closed, and tells its size then, in the requests that close
    // it. By default it does none of it: the caller sets them and asks for the size itself.
    virtual UploadEnd uploadAndFinish(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                                      const std::optional<QDateTime>& modified,
                                      const std::optional<quint16>& permissions, const TransferProgress& progress,
                                      std::stop_token stop);

    // Shared operations, built from the requirements above only.

    // Moves the staged file onto the target; true when the old target went through a backup.
    // Where the backend renames over a file in one step, that is all, and no backup is made.
    // backup: the backup's path, by default a new name beside the target.
    bool replaceFile(const QString& target, const QString& staged, bool needsSwap, std::stop_token stop,
                     const QString& backup = {});
    // The server's checksum, else (with readBack) the SHA-256 of a fresh download.
    std::optional<FileChecksum> checksum(const QString& path, bool readBack, std::stop_token stop);
    // The SHA-256 of a fresh download of the file.
    FileChecksum readBackChecksum(const QString& path, std::stop_token stop);
    bool exists(const QString& path, std::stop_token stop);
    void createDirectories(const QString& path, std::stop_token stop);
    // Every item below the root, the root excluded; links are never entered. A listed entry
    // that is not a direct child of the folder listed is left out (or fails the walk) and is
    // never entered, so nothing outside the root is reached. An item more than maxWalkDepth
    // levels below the root fails the walk with PemoError::generic (a server nesting folders
    // without end would otherwise grow it without end).
    QList<FileItem> walk(const QString& root, std::stop_token stop, const WalkOptions& options = {});
    // Refuses the server's top folder. Deletes only what walk returns below the item, so a
    // tree too deep for walk is left whole.
    void removeRecursively(const FileItem& item, std::stop_token stop);
    void duplicateFile(const QString& source, const QString& destination, std::stop_token stop);
};

// The most levels below its root that RemoteFileSystem::walk goes.
inline constexpr int maxWalkDepth = 64;

// What one folder listing may take: a server can list without end, so a listing fails with
// listingTooLong past `entries` entries (those a backend drops count too) and with
// listingTooLarge past `keptBytes` of memory held by the entries it keeps, whichever comes
// first.
struct ListingBounds {
    qint64 entries = 2'000'000;
    qint64 keptBytes = qint64(1) << 30;

    bool operator==(const ListingBounds&) const = default;
};

PemoError listingTooLong(const QString& path, qint64 entries);
PemoError listingTooLarge(const QString& path, qint64 bytes);

// The memory an item holds while a listing keeps it: the item itself and its two texts with
// their headers.
qint64 keptBytes(const FileItem& item);

// Counts what one listing has taken and ends it with its error once a bound is passed.
class ListingBudget {
public:
    explicit ListingBudget(QString path, ListingBounds bounds = {});

    // Entries the server named, kept or not; throws listingTooLong past the bound.
    void count(qint64 entries);
    // One entry that the listing keeps (counted already): its texts are cut to their length
    // (a parser that built them piece by piece leaves room to spare), then it counts towards
    // the byte bound; throws listingTooLarge past it.
    void keep(FileItem& item);

    qint64 entries() const { return m_entries; }
    qint64 bytes() const { return m_bytes; }

private:
    QString m_path;
    ListingBounds m_bounds;
    qint64 m_entries = 0;
    qint64 m_bytes = 0;
};

// folder in the server's existing spelling: where it is missing as spelled, a folder that
// its parent lists in another Unicode form is the one meant, so that a copy goes into it
// instead of a look-alike beside it. Only missing folders are listed; a listing that fails
// keeps the spelling given. Throws only cancelled.
QString existingSpelling(RemoteFileSystem& fs, const QString& folder, std::stop_token stop);

// A listing of folder that names path, which is no direct child of it.
PemoError strayEntry(const QString& path, const QString& folder);

// The first "<base> copy[ n][.ext]" name not in existing.
QString uniqueCopyName(const QString& name, const QSet<QString>& existing);

// A name split at its extension: the text after the last ".", unless that "." begins or
// ends the name (".profile" and "notes." have none). base + "." + extension gives the name
// back when the extension is not empty. Local free names split the same way.
struct NameParts {
    QString base;
    QString extension; // without its "."
};
NameParts splitExtension(const QString& name);

// A name as a listing may carry it: one path component, so not empty, ".", "..", and
// without "/" or NUL.
bool isSinglePathComponent(const QString& name);

// Whether a listed item is a direct child of the folder that was listed: a sound name, and
// a path without "." or ".." parts whose parent is that folder (canonically equivalent
// spellings of the folder allowed).
bool isListedChild(const FileItem& item, const QString& folder);

} // namespace pemo
