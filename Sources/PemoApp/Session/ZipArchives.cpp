/*
 * Lists, creates and extracts ZIP archives; reading goes through ZipReader, while packing runs the
 * zip program. Extraction reads the archive twice: the first pass collects the entries so that
 * names, links and declared sizes can be checked before anything is written, and the second writes
 * them and compares each with its checked counterpart. Files land in a newly made folder and are
 * reached through open directory descriptors, not full paths. Errors and cancellation travel as
 * exceptions, on which extraction removes that folder again.
 */
#include "Session/ZipArchives.hpp"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "L10n.hpp"
#include "LocalFileSystem.hpp"
#include "LocalFiles.hpp"
#include "PemoError.hpp"
#include "Posix/UniqueFd.hpp"
#include "RemoteFileSystem.hpp"
#include "ServerText.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::ZipArchives {

namespace {

// shownEntries keeps error messages short. maxEntries is the default bound on the entry list,
// which is held in memory as a whole.
constexpr qsizetype shownEntries = 5;
constexpr qint64 maxEntries = 1'000'000;

// Throws instead of returning a flag, so a stop request unwinds through the same cleanup as an
// error.
void checkStop(std::stop_token stop)
{
    if (stop.stop_requested())
        throw PemoError::cancelled();
}

// "a/./b//c" split at "/" gives a, b, c. A ".." part stays in; unsafeEntries turns such names away
// before extraction writes anything.
QStringList parts(const QString& name, const QRegularExpression& separator)
{
    QStringList kept;
    for (const QString& part : name.split(separator, Qt::SkipEmptyParts))
        if (part != u"."_s)
            kept << part;
    return kept;
}

// The parts of a stored name as the disk sees them: "/" separates, "." and empty parts go.
QStringList pathParts(const QString& name)
{
    static const QRegularExpression slash(u"/"_s);
    return parts(name, slash);
}

// Either slash, as archives made elsewhere separate with "\".
bool hasParentPart(const QString& name)
{
    static const QRegularExpression eitherSlash(u"[/\\\\]"_s);
    return name.split(eitherSlash).contains(u".."_s);
}

// A drive prefix counts even without a slash behind it, so "C:notes.txt" is absolute here.
bool isAbsolute(const QString& name)
{
    static const QRegularExpression drive(u"^[A-Za-z]:"_s);
    return name.startsWith(u'/') || name.startsWith(u'\\') || name.contains(drive);
}

bool hasControl(const QString& name)
{
    return visibleControls(name) != name;
}

// Names come from the archive, so control characters are made visible before they reach a message.
// Six names give five and ", …".
QString shownList(const QStringList& names)
{
    QStringList shown;
    for (const QString& name : names.mid(0, shownEntries))
        shown << visibleControls(name);
    return shown.join(u", "_s) + (names.size() > shownEntries ? u", …"_s : QString());
}

[[noreturn]] void refuse(const QString& archive, const QString& de, const QString& en)
{
    throw PemoError::localFile(archive, L(u"Nicht entpackt: "_s + de, u"Not extracted: "_s + en));
}

QList<ZipEntry> entriesOf(const QString& archive, qint64 limit, std::stop_token stop)
{
    ZipReader reader(archive);
    QList<ZipEntry> entries;
    while (std::optional<ZipEntry> entry = reader.next()) {
        checkStop(stop);
        // Tested before appending, so an archive with exactly `limit` entries passes and the next
        // entry throws.
        if (entries.size() >= limit)
            refuse(archive, u"Das Archiv hat mehr als %1 Einträge"_s.arg(limit),
                   u"the archive holds more than %1 entries"_s.arg(limit));
        entries << std::move(*entry);
    }
    return entries;
}

// The one folder every entry lies in, when the archive holds nothing beside it.
QString commonFolder(const QList<ZipEntry>& entries)
{
    // "docs/a.txt" and "docs/b/" give "docs"; with "readme.txt" beside them the result is empty.
    QString folder;
    bool isFolder = false;
    for (const ZipEntry& entry : entries) {
        const QStringList names = pathParts(entry.name);
        if (names.isEmpty())
            continue;
        if (folder.isEmpty())
            folder = names.first();
        // A file or link at the top level rules out a common folder even when it is the only
        // entry: its name would be stripped to nothing and it would not be written.
        if (names.first() != folder || (names.size() == 1 && entry.kind != ZipEntry::Kind::folder))
            return {};
        isFolder = isFolder || names.size() > 1 || entry.kind == ZipEntry::Kind::folder;
    }
    return isFolder ? folder : QString();
}

// Call this directly after the failed system call, before anything else can change errno.
[[noreturn]] void failOnDisk(const QString& path)
{
    throw localFileError(errno, path);
}

// The folder `names` below `root`, made where missing; never through a link.
UniqueFd openFolders(int root, const QStringList& names, const QString& shown)
{
    // A duplicate, so the caller's root descriptor stays its own. With no names it is returned as
    // it is.
    UniqueFd folder(::dup(root));
    if (!folder)
        failOnDisk(shown);
    for (const QString& name : names) {
        const QByteArray part = QFile::encodeName(name);
        // An existing name is fine here, as many entries share a folder. Whether it really is a
        // folder is settled by the open below.
        if (::mkdirat(folder.get(), part.constData(), 0777) != 0 && errno != EEXIST)
            failOnDisk(shown);
        // Opened relative to the folder just reached. O_NOFOLLOW and O_DIRECTORY make a link or a
        // plain file under this name fail.
        UniqueFd inner(::openat(folder.get(), part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner)
            failOnDisk(shown);
        folder = std::move(inner);
    }
    return folder;
}

// The state of one extraction. It refers to the archive path and the limits without owning them,
// so both must outlive it; `written` adds up over all its files.
struct Extraction {
    const QString& archive;
    const ExtractionLimits& limits;
    std::stop_token stop;
    qint64 written = 0;

    void writeFile(ZipReader& reader, const ZipEntry& entry, int folder, const QString& name, const QString& shown)
    {
        // An entry with permissions 0 gets 0644. The owner can read and write in any case: 0444 is
        // requested as 0644, which the umask may then narrow.
        const mode_t mode = entry.permissions ? entry.permissions : 0644;
        // O_EXCL makes an existing name an error instead of overwriting it. This also catches
        // "A.txt" and "a.txt" on a disk that ignores case, which the exact comparison in
        // unsafeEntries tells apart.
        UniqueFd file(::openat(folder, QFile::encodeName(name).constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode | S_IRUSR | S_IWUSR));
        if (!file)
            failOnDisk(shown);
        QByteArray buffer(256 * 1024, Qt::Uninitialized);
        qint64 entryBytes = 0;
        while (const qsizetype got = reader.read(buffer.data(), buffer.size())) {
            checkStop(stop);
            entryBytes += got;
            written += got;
            // Checked before the block is written, so the surplus never reaches the disk. An entry
            // without a declared size is bound only by the total below.
            if (entry.size && entryBytes > *entry.size)
                refuse(archive, u"„%1“ enthält mehr Bytes, als das Archiv angibt"_s.arg(visibleControls(entry.name)),
                       u"“%1” holds more bytes than the archive declares"_s.arg(visibleControls(entry.name)));
            // Counts the bytes really unpacked, over all files so far, as the check of declared
            // sizes in extract counts a missing size as 0.
            if (written > limits.bytes)
                refuse(archive, u"Entpackt bräuchte das Archiv mehr als %1"_s.arg(Format::bytes(limits.bytes)),
                       u"unpacked, the archive needs more than %1"_s.arg(Format::bytes(limits.bytes)));
            for (qsizetype done = 0; done < got;) {
                // write() may take only part of the block, so the loop goes on from `done`; an
                // interrupted call is repeated.
                const ssize_t n = ::write(file.get(), buffer.constData() + done, size_t(got - done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    failOnDisk(shown);
                done += n;
            }
        }
        // Set after the last write, which would otherwise renew the time. The access time is left
        // alone, and a failure here does not stop the extraction.
        if (entry.modified.isValid()) {
            const timespec times[2] = {{0, UTIME_OMIT}, {time_t(entry.modified.toSecsSinceEpoch()), 0}};
            ::futimens(file.get(), times);
        }
    }

    void write(ZipReader& reader, const ZipEntry& entry, int root, const QString& destination, const QString& strip)
    {
        // With a strip folder "docs", "docs/a/b.txt" becomes "a/b.txt". The first part is removed
        // without comparing it, as commonFolder has found it the same in every entry.
        QStringList names = pathParts(entry.name);
        if (!strip.isEmpty())
            names.removeFirst();
        // The entry of the stripped folder itself ends here; the destination takes its place.
        if (names.isEmpty())
            return;
        const QString shown = destination + u'/' + names.join(u'/');
        // Only the folder is made; its stored permissions and date are not applied.
        if (entry.kind == ZipEntry::Kind::folder) {
            openFolders(root, names, shown);
            return;
        }
        // The parents are made from the name alone, so an archive need not hold entries for its
        // folders.
        const QString leaf = names.takeLast();
        const UniqueFd folder = openFolders(root, names, shown);
        if (entry.kind == ZipEntry::Kind::link) {
            // The target is stored as text and need not exist yet. An existing name makes the call
            // fail.
            if (::symlinkat(QFile::encodeName(entry.linkTarget).constData(), folder.get(),
                            QFile::encodeName(leaf).constData()) != 0)
                failOnDisk(shown);
            return;
        }
        writeFile(reader, entry, folder.get(), leaf, shown);
    }
};

} // namespace

QString listing(const QString& archive, std::stop_token stop)
{
    // Nothing is written, so entries that extract would refuse are listed as well.
    const QList<ZipEntry> entries = entriesOf(archive, maxEntries, stop);
    const QLocale locale;
    QString text = L(u"      Größe  Datum       Zeit   Name\n"_s, u"     Length  Date        Time   Name\n"_s);
    text += u"-----------  ----------  -----  ----\n"_s;
    qint64 total = 0;
    for (const ZipEntry& entry : entries) {
        // A missing size is shown and summed as 0.
        const qint64 size = entry.size.value_or(0);
        total += size;
        // The 17 blanks are as wide as a date and time (10 + 2 + 5), which keeps the names in
        // line.
        const QString date =
            entry.modified.isValid() ? entry.modified.toLocalTime().toString(u"yyyy-MM-dd  HH:mm"_s) : QString(17, u' ');
        text += QString::number(size).rightJustified(11) + u"  "_s + date + u"  "_s + visibleControls(entry.name) + u'\n';
    }
    text += u"-----------                     ----\n"_s;
    const QString count = entries.size() == 1 ? L(u"1 Eintrag"_s, u"1 entry"_s)
                                              : L(u"%1 Einträge"_s, u"%1 entries"_s).arg(entries.size());
    text += QString::number(total).rightJustified(11) + u"                     "_s + count + u'\n';
    return text;
}

QString compress(ToolRunner& tools, Platform& platform, const QList<FileItem>& items, const QString& folder,
                 std::stop_token stop)
{
    // One item "notes.txt" gives "notes.txt.zip"; several share the general name.
    const QString base = items.size() == 1 ? items.first().name : L(u"Archiv"_s, u"Archive"_s);
    const QString target = QDir(folder).filePath(LocalFileSystem::freeName(base + u".zip"_s, folder));
    // -nw: names are never patterns, so "*" or "[ab].txt" archive only themselves. -y: a link
    // is stored as a link, so one to ~/.ssh never puts the keys into the archive.
    QStringList arguments{u"-r"_s, u"-q"_s, u"-nw"_s, u"-y"_s, target};
    // A name such as "-v.txt" would be read as an option, so it is passed as "./-v.txt". Names are
    // passed without a path, so the items must lie directly in `folder`.
    for (const FileItem& item : items)
        arguments << (item.name.startsWith(u'-') ? u"./"_s + item.name : item.name);
    runTool(tools, {requireProgram(platform, u"zip"_s), arguments, folder, std::nullopt}, stop);
    return target;
}

QStringList unsafeEntries(const QList<ZipEntry>& entries)
{
    QStringList unsafe;
    QSet<QString> seen;
    QSet<QString> links;
    for (const ZipEntry& entry : entries) {
        const QStringList names = pathParts(entry.name);
        const QString path = names.join(u'/');
        // Duplicates are found on the cleaned path, so "a/b" and "a/./b" clash. A name with no
        // parts left, such as "./", is refused too.
        bool bad = names.isEmpty() || isAbsolute(entry.name) || hasParentPart(entry.name) || hasControl(entry.name) ||
                   entry.hardLink || entry.kind == ZipEntry::Kind::other || seen.contains(path);
        if (entry.kind == ZipEntry::Kind::link) {
            const QString& target = entry.linkTarget;
            // Any ".." in a target is refused, even where "../b.txt" would still end inside the
            // archive.
            bad = bad || target.isEmpty() || isAbsolute(target) || hasParentPart(target) || hasControl(target);
            links.insert(path);
        }
        seen.insert(path);
        if (bad)
            unsafe << entry.name;
    }
    // Written through a link, wherever that entry comes.
    for (const ZipEntry& entry : entries) {
        const QStringList names = pathParts(entry.name);
        // Looks only at the folders above an entry, so a link does not condemn itself. With a link
        // "a", the entry "a/b.txt" is caught at "a".
        for (qsizetype i = 1; i < names.size(); ++i)
            if (links.contains(QStringList(names.mid(0, i)).join(u'/')) && !unsafe.contains(entry.name))
                unsafe << entry.name;
    }
    return unsafe;
}

ExtractionLimits extractionLimits(const QString& folder)
{
    // The free space is read once and not renewed during extraction. Qt gives -1 for an invalid
    // volume, and then every archive is refused as too large.
    return {QStorageInfo(folder).bytesAvailable(), maxEntries};
}

QString extract(const FileItem& archive, const QString& folder, std::stop_token stop)
{
    return extract(archive, folder, extractionLimits(folder), stop);
}

QString extract(const FileItem& archive, const QString& folder, const ExtractionLimits& limits, std::stop_token stop)
{
    const QList<ZipEntry> entries = entriesOf(archive.path, limits.entries, stop);
    const QStringList unsafe = unsafeEntries(entries);
    if (!unsafe.isEmpty())
        refuse(archive.path,
               u"Das Archiv enthält absolute Pfade, „..“, Verknüpfungen nach außen, doppelte Namen oder Steuerzeichen ("_s +
                   shownList(unsafe) + u")"_s,
               u"the archive holds absolute paths, “..”, links pointing outside, duplicate names or control characters ("_s +
                   shownList(unsafe) + u")"_s);
    // Negative sizes count as 0, so they cannot lower the sum. This refuses a too large archive
    // before a folder is made.
    qint64 declared = 0;
    for (const ZipEntry& entry : entries)
        declared += std::max<qint64>(entry.size.value_or(0), 0);
    if (declared > limits.bytes)
        refuse(archive.path,
               u"Entpackt bräuchte das Archiv %1, frei sind %2"_s.arg(Format::bytes(declared), Format::bytes(limits.bytes)),
               u"unpacked, the archive needs %1, and %2 are free"_s.arg(Format::bytes(declared), Format::bytes(limits.bytes)));

    // A new folder of its own, made here and not taken over from someone who made it meanwhile.
    QString destination;
    // freeName only proposes a name; mkdir decides. If someone took the name in between, the loop
    // asks for another.
    for (;;) {
        destination = QDir(folder).filePath(LocalFileSystem::freeName(splitExtension(archive.name).base, folder));
        if (::mkdir(QFile::encodeName(destination).constData(), 0777) == 0)
            break;
        if (errno != EEXIST)
            failOnDisk(destination);
    }
    // Begins only after mkdir succeeded, so the cleanup can remove only a folder made by this
    // call.
    try {
        const UniqueFd root(::open(QFile::encodeName(destination).constData(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!root)
            failOnDisk(destination);
        const QString strip = commonFolder(entries);
        Extraction extraction{archive.path, limits, stop};
        ZipReader reader(archive.path);
        qsizetype index = 0;
        while (const std::optional<ZipEntry> entry = reader.next()) {
            checkStop(stop);
            // What is written must be what was checked, should the file change in between.
            const ZipEntry* checked = index < entries.size() ? &entries[index++] : nullptr;
            if (!checked || checked->name != entry->name || checked->kind != entry->kind ||
                checked->linkTarget != entry->linkTarget || checked->size != entry->size)
                refuse(archive.path, u"Das Archiv hat sich beim Entpacken geändert"_s,
                       u"the archive changed while it was extracted"_s);
            // Must come before the next call of reader.next(), as the file's bytes are read from
            // the reader's current entry.
            extraction.write(reader, *entry, root.get(), destination, strip);
        }
    } catch (...) {
        // Reached on refusal, disk error and cancellation alike, so no half-extracted folder is
        // meant to remain; the caller still gets the exception.
        QDir(destination).removeRecursively();
        throw;
    }
    return destination;
}

QString compressedMessage(const QString& archive)
{
    return L(u"ZIP-Archiv angelegt: "_s, u"ZIP archive created: "_s) + archive;
}

QString extractedMessage(const QString& name, const QString& folder)
{
    // Joined with + instead of arg(), so a "%1" in a file name stays as it is.
    return L(u"„"_s + name + u"“ entpackt nach "_s, u"“"_s + name + u"” extracted into "_s) + folder;
}

} // namespace pemo::ZipArchives
