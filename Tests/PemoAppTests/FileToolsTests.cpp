// Files and the server handed to other programs: ZIP archives made by the real zip and read
// directly (with archives that try to write outside their folder or to fill the disk), the terminal script, drive mounts
// and the editor through fake programs that record what they were given, and the cache
// copies of server files from the in-memory backend. Caches and home are temporary.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <memory>

#include "InMemoryFileSystem.hpp"
#include "L10n.hpp"
#include "LocalFileSystem.hpp"
#include "Session/CacheFolders.hpp"
#include "Session/RemoteOpening.hpp"
#include "Session/ServerHandOver.hpp"
#include "Session/ZipArchives.hpp"
#include "Support/AppTestSupport.hpp"
#include "Support/ErrorOf.hpp"
#include "Support/FakePrograms.hpp"
#include "Support/ForwardingFileSystem.hpp"
#include "Support/TestFiles.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Stands in for the desktop. Program lookup goes through PATH, so a test decides which programs
// exist by changing that variable. Opened addresses and terminal scripts are only noted in lists,
// so no browser or terminal starts during a run.
class PathPlatform final : public Platform {
public:
    void open(const QUrl& url) override { opened << url; }
    void reveal(const QStringList&) override {}
    // findExecutable reports a missing program as an empty string, which becomes nullopt here.
    // Nothing is remembered between calls, so a changed PATH counts from the next lookup on.
    std::optional<QString> findProgram(const QString& name) override
    {
        const QString path = QStandardPaths::findExecutable(name);
        return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    }
    void runInTerminal(const QString& script) override { scripts << script; }

    QList<QUrl> opened;
    QStringList scripts;
};

// A server that refuses to describe a file, as some refuse stat.
class NoStatFileSystem final : public ForwardingFileSystem {
public:
    using ForwardingFileSystem::ForwardingFileSystem;
    // Throws for whatever path is asked, so code that wants a fresh size and date from the server
    // has to fall back on what it already knows.
    FileItem stat(const QString& path, std::stop_token) override { throw PemoError::permissionDenied(path); }
};

// mkpath creates missing parents and also succeeds when the folder already exists, so several
// files can share one. False from either step fails the QVERIFY around the call, and nothing is
// written when the folder could not be made.
bool makeFile(const QString& path, const QByteArray& data)
{
    return QDir().mkpath(QFileInfo(path).path()) && writeFile(path, data);
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data supplies the rows for the slot
// of the same name, and QFETCH reads a column by its exact name and type. State that must not leak
// from one row to the next belongs in init().
class FileToolsTests : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    // Lies inside home and is declared after it, so it is destroyed first. Replacing the pointer
    // deletes the previous folder with everything a test left in it.
    std::unique_ptr<QTemporaryDir> folder;
    PathPlatform platform;
    ProcessToolRunner tools;

    // Only joins the path and does not check that the file exists. The name has to be relative:
    // QTemporaryDir::filePath returns an empty string for an absolute one.
    QString local(const QString& name) const { return folder->filePath(name); }

    QStringList archived(const QString& archive)
    {
        // unzip -Z -1 prints the bare entry names, one on a line, read by a program other than the
        // code under test. The lookup is dereferenced unchecked because initTestCase() has already
        // required unzip.
        QStringList names = runTool(tools, {*platform.findProgram(u"unzip"_s), {u"-Z"_s, u"-1"_s, archive}, {}, {}}, {})
                                .split(u'\n', Qt::SkipEmptyParts);
        // Sorted so that expectations don't depend on the order in which zip stored the entries.
        // The order is by character code: "*" comes before "-", and "-" before "[".
        names.sort();
        return names;
    }

    // An archive made by Python's zipfile, which writes any entry name and links.
    bool pythonZip(const QString& archive, const QString& program)
    {
        // Python is optional, unlike zip and unzip. False lets the caller skip its test instead of
        // failing it.
        const std::optional<QString> python = platform.findProgram(u"python3"_s);
        if (!python)
            return false;
        // The given lines run with z already open for writing, and callers add z.close()
        // themselves, since closing writes the archive's directory. With -c, sys.argv[1] is the
        // first argument after the code, so the path needs no quoting for Python.
        runTool(tools, {*python, {u"-c"_s, u"import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n"_s + program,
                                  archive}, {}, {}}, {});
        return true;
    }

private Q_SLOTS:
    // Runs once before the tests, so both variables are set before a path below the home or cache
    // folder is worked out. A failed check here stops the whole class from running, which makes
    // zip and unzip hard requirements.
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + u"/cache"_s));
        QVERIFY(platform.findProgram(u"zip"_s) && platform.findProgram(u"unzip"_s));
    }

    // Runs before each test function and again before each data row. The X characters are replaced
    // to form an unused name, and the new folder is created before the assignment deletes the old
    // one.
    void init() { folder = std::make_unique<QTemporaryDir>(home.path() + u"/case-XXXXXX"_s); }

    void archivesTakeFreeNamesAndLiteralItems()
    {
        QVERIFY(makeFile(local(u"Photos/one.jpg"_s), "one"));
        // Takes the name that compressing "Photos" would use first, so the result has to move on
        // to "Photos 2.zip".
        QVERIFY(makeFile(local(u"Photos.zip"_s), "an older archive"));
        // The next names would change meaning if zip read them as an option or a pattern. a.txt
        // and b.txt are there to be caught: both match "*" and "[ab].txt", so an expanded pattern
        // would show up as extra entries in the archive.
        QVERIFY(makeFile(local(u"-x"_s), "dash"));
        QVERIFY(makeFile(local(u"*"_s), "star"));
        QVERIFY(makeFile(local(u"[ab].txt"_s), "brackets"));
        QVERIFY(makeFile(local(u"a.txt"_s), "a"));
        QVERIFY(makeFile(local(u"b.txt"_s), "b"));
        const auto item = [&](const QString& name) { return LocalFileSystem::item(local(name)); };

        const QString photos = ZipArchives::compress(tools, platform, {item(u"Photos"_s)}, folder->path(), {});
        QCOMPARE(photos, local(u"Photos 2.zip"_s));
        QCOMPARE(archived(photos), (QStringList{u"Photos/"_s, u"Photos/one.jpg"_s}));
        // zip adds to an existing archive by default, so the old file is compared byte for byte to
        // show that it was neither replaced nor updated.
        QCOMPARE(readFile(local(u"Photos.zip"_s)), QByteArray("an older archive"));

        const QString dash = ZipArchives::compress(tools, platform, {item(u"-x"_s)}, folder->path(), {});
        QCOMPARE(dash, local(u"-x.zip"_s));
        QCOMPARE(archived(dash), QStringList{u"-x"_s});

        // Several items have no single name to pass on, so the archive gets the general one in the
        // current language.
        const QString patterns =
            ZipArchives::compress(tools, platform, {item(u"*"_s), item(u"[ab].txt"_s), item(u"-x"_s)}, folder->path(), {});
        QCOMPARE(patterns, local(L(u"Archiv.zip"_s, u"Archive.zip"_s)));
        QCOMPARE(archived(patterns), (QStringList{u"*"_s, u"-x"_s, u"[ab].txt"_s}));

        const QString listing = ZipArchives::listing(photos, {});
        QVERIFY2(listing.contains(u"Photos/one.jpg"_s), qPrintable(listing));
    }

    // A link in a folder goes into the archive as a link, never as what it points to.
    void compressingKeepsLinksAsLinks()
    {
        // The folder lies outside "project", so its file can only reach the archive if zip follows
        // the link. That would also show as an entry below project/keys/.
        QVERIFY(makeFile(local(u"secrets/id_key"_s), "private key"));
        QVERIFY(makeFile(local(u"project/readme.txt"_s), "readme"));
        QVERIFY(QFile::link(local(u"secrets"_s), local(u"project/keys"_s)));
        const QString archive =
            ZipArchives::compress(tools, platform, {LocalFileSystem::item(local(u"project"_s))}, folder->path(), {});
        QCOMPARE(archived(archive), (QStringList{u"project/"_s, u"project/keys"_s, u"project/readme.txt"_s}));
        // Searching the raw bytes works because the text is too short to shrink. Its 11 bytes
        // would take 13 under deflate's fixed codes (3 + 88 + 7 bits), so zip would store them as
        // they are and the words would be readable in the file.
        QVERIFY(!readFile(archive).contains("private key"));
    }

    void extractionGoesIntoAFreeFolder()
    {
        QVERIFY(makeFile(local(u"src/report/a.txt"_s), "a"));
        const QString archive =
            ZipArchives::compress(tools, platform, {LocalFileSystem::item(local(u"src/report"_s))}, local(u"src"_s), {});
        // Moved out of src to sit beside an existing "report" folder. The name taken from the
        // archive is therefore in use, and extraction must pick "report 2".
        QVERIFY(QFile::rename(archive, local(u"report.zip"_s)));
        QVERIFY(QDir().mkpath(local(u"report"_s)));

        const QString destination =
            ZipArchives::extract(LocalFileSystem::item(local(u"report.zip"_s)), folder->path(), {});
        QCOMPARE(destination, local(u"report 2"_s));
        // The archive's one folder becomes the new folder: no "report 2/report".
        QCOMPARE(readFile(local(u"report 2/a.txt"_s)), QByteArray("a"));
        // The folder that was already there stays empty: a taken name leads to a new folder, not
        // to merging into the old one.
        QVERIFY(QDir(local(u"report"_s)).isEmpty());

        // Beside anything else at the top, the entries keep their folder.
        QVERIFY(makeFile(local(u"src/notes.txt"_s), "n"));
        // With two entries at the top there is no single folder to turn into the destination, so
        // "report" has to remain a level below it. The checks use the returned path, because the
        // destination's name is not the point here.
        const QString both = ZipArchives::compress(
            tools, platform, {LocalFileSystem::item(local(u"src/report"_s)), LocalFileSystem::item(local(u"src/notes.txt"_s))},
            local(u"src"_s), {});
        const QString two = ZipArchives::extract(LocalFileSystem::item(both), local(u"src"_s), {});
        QCOMPARE(readFile(two + u"/report/a.txt"_s), QByteArray("a"));
        QCOMPARE(readFile(two + u"/notes.txt"_s), QByteArray("n"));
    }

    // An archive naming an absolute path, a ".." part or a link is refused before anything is written.
    void unsafeArchivesAreRefused_data()
    {
        // Each program writes entries into z, and "named" is how the error must spell the entry it
        // refuses. Most rows put a harmless ok.txt first: if entries were checked one by one while
        // being written, that file would be left behind and the folder comparison would fail.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("named");
        QTest::newRow("absolute") << u"z.writestr('ok.txt', 'ok')\nz.writestr('/tmp/pemo-evil.txt', 'evil')"_s
                                  << u"/tmp/pemo-evil.txt"_s;
        QTest::newRow("parent") << u"z.writestr('ok.txt', 'ok')\nz.writestr('a/../../evil.txt', 'evil')"_s
                                << u"a/../../evil.txt"_s;
        // Four backslashes in C++ are two in the Python source and one in the entry's name, which
        // becomes ..\evil.txt.
        QTest::newRow("backslash parent") << u"z.writestr('ok.txt', 'ok')\nz.writestr('..\\\\evil.txt', 'evil')"_s
                                          << u"../evil.txt"_s; // read with "/" as it was meant
        // create_system 3 marks the entry as made on Unix, where the upper 16 bits of
        // external_attr hold the file mode. 0o120777 is the mode of a symbolic link, and the
        // entry's data is then the link's target.
        QTest::newRow("link") << u"z.writestr('ok.txt', 'ok')\n"
                                 u"info = zipfile.ZipInfo('escape')\ninfo.create_system = 3\n"
                                 u"info.external_attr = 0o120777 << 16\nz.writestr(info, '/etc')"_s
                              << u"escape"_s;
        // Seen from "sub", the first ".." is the top of the archive and the second is already
        // outside it.
        QTest::newRow("link pointing up") << u"z.writestr('ok.txt', 'ok')\n"
                                             u"info = zipfile.ZipInfo('sub/up')\ninfo.create_system = 3\n"
                                             u"info.external_attr = 0o120777 << 16\nz.writestr(info, '../..')"_s
                                          << u"sub/up"_s;
        // The link itself stays within the archive, since it points to "sub". What is refused is
        // the later entry whose path runs through the link, and the error names that entry.
        QTest::newRow("written through a link") << u"info = zipfile.ZipInfo('inside')\ninfo.create_system = 3\n"
                                                   u"info.external_attr = 0o120777 << 16\nz.writestr(info, 'sub')\n"
                                                   u"z.writestr('sub/a.txt', 'a')\nz.writestr('inside/b.txt', 'b')"_s
                                                << u"inside/b.txt"_s;
        QTest::newRow("twice") << u"z.writestr('same.txt', 'one')\nz.writestr('same.txt', 'two')"_s << u"same.txt"_s;
        // The error shows the line feed as <U+000A>, so a name cannot break the message into lines
        // of its own.
        QTest::newRow("line feed") << u"z.writestr('ok.txt', 'ok')\nz.writestr('two\\nlines.txt', 'x')"_s
                                   << u"two<U+000A>lines.txt"_s;
        // Refused on Linux too, although "C:" would be an ordinary folder name there.
        QTest::newRow("drive letter") << u"z.writestr('ok.txt', 'ok')\nz.writestr('C:/evil.txt', 'evil')"_s
                                      << u"C:/evil.txt"_s;
    }

    void unsafeArchivesAreRefused()
    {
        QFETCH(QString, program);
        QFETCH(QString, named);
        // zipfile warns when a name is written twice, as the "twice" row does on purpose, so
        // warnings are silenced before the row's own lines run.
        if (!pythonZip(local(u"evil.zip"_s), u"import warnings\nwarnings.simplefilter('ignore')\n"_s + program + u"\nz.close()"_s))
            QSKIP("python3 is needed to write the hostile archive");
        // Hidden entries are included, so a leftover working folder with a leading dot would be
        // noticed as well. evil.zip is already part of this list.
        const QStringList before = QDir(folder->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        const QString failure = failureOf([&] {
            ZipArchives::extract(LocalFileSystem::item(local(u"evil.zip"_s)), folder->path(), {});
        });
        // The message has to name both the entry and the archive, so that someone extracting
        // several archives can tell which one was refused and why.
        QVERIFY2(failure.contains(named) && failure.contains(local(u"evil.zip"_s)), qPrintable(failure));
        QCOMPARE(QDir(folder->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
        // This target lies outside the listed folder and needs its own check. A file left there by
        // something else fails the test too.
        QVERIFY(!QFileInfo::exists(u"/tmp/pemo-evil.txt"_s));
    }

    // Names are never patterns or options: beside a.zip and b.zip, each of these reads only itself.
    void archiveNamesAreTakenLiterally_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("star") << u"*.zip"_s;
        QTest::newRow("brackets") << u"[ab].zip"_s;
        QTest::newRow("question mark") << u"?.zip"_s;
        QTest::newRow("dash") << u"-x.zip"_s;
    }

    void archiveNamesAreTakenLiterally()
    {
        QFETCH(QString, name);
        // The two neighbours hold a different entry from the archive under test. Read as a
        // pattern, "[ab].zip" would match them and not itself, while "*.zip" and "?.zip" would
        // match all three, so "from-other" in the listing gives a wrong reading away.
        for (const QString& other : {u"a.zip"_s, u"b.zip"_s})
            if (!pythonZip(local(other), u"z.writestr('from-other', 'other')\nz.close()"_s))
                QSKIP("python3 is needed to write the archives");
        // A plain check is enough here: python3 was found for the two archives above, so failure
        // is no longer a reason to skip.
        QVERIFY(pythonZip(local(name), u"z.writestr('from-this', 'this')\nz.close()"_s));

        const QString listing = ZipArchives::listing(local(name), {});
        QVERIFY2(listing.contains(u"from-this"_s) && !listing.contains(u"from-other"_s), qPrintable(listing));

        const QString destination = ZipArchives::extract(LocalFileSystem::item(local(name)), folder->path(), {});
        // The only entry at the top is a file, not a folder, so there is nothing to unwrap and it
        // lands directly in the destination.
        QCOMPARE(QDir(destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{u"from-this"_s});
        QCOMPARE(readFile(destination + u"/from-this"_s), QByteArray("this"));
    }

    void anArchiveThatCannotBeReadNamesItself()
    {
        QVERIFY(makeFile(local(u"broken.zip"_s), "not an archive"));
        // One file exists but holds no ZIP data, and the other does not exist. Both must fail with
        // the full path in the message, not with a bare reading error.
        for (const QString& name : {u"broken.zip"_s, u"missing.zip"_s}) {
            const QString failure = failureOf([&] { ZipArchives::listing(local(name), {}); });
            QVERIFY2(failure.contains(local(name)), qPrintable(failure));
            QVERIFY(!failureOf([&] { ZipArchives::extract(LocalFileSystem::item(local(u"broken.zip"_s)), folder->path(), {}); })
                         .isEmpty());
        }
        // The failed extractions may not leave an empty destination folder behind.
        QCOMPARE(QDir(folder->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{u"broken.zip"_s});
    }

    // A bomb stops at the limit, whatever the archive declares, and leaves nothing behind.
    void extractionStopsAtItsLimits_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("entries");
        const qint64 gib = qint64(1) << 30;
        // Ten MiB of zeros deflate to a small archive, yet its headers declare 10,485,760 bytes
        // against a limit of 1,048,576. The entry limit of 100 is far off, so only the size can
        // stop this row.
        QTest::newRow("declared beyond the limit")
            << u"z.writestr('zeros', bytes(10 << 20), zipfile.ZIP_DEFLATED)"_s << qint64(1 << 20) << qint64(100);
        // Both headers say 1 byte; the data inflates to 10 MiB.
        QTest::newRow("more than declared")
            << u"z.writestr('zeros', bytes(10 << 20), zipfile.ZIP_DEFLATED)\nz.close()\nimport struct\n"
               u"d = bytearray(open(sys.argv[1], 'rb').read())\nstruct.pack_into('<I', d, 22, 1)\n"
               u"struct.pack_into('<I', d, d.find(b'PK\\x01\\x02') + 24, 1)\nopen(sys.argv[1], 'wb').write(d)"_s
            << gib << qint64(100);
        // Twenty files of one byte are nowhere near 1 GiB, so the entry limit of 10 is what must
        // stop this row.
        QTest::newRow("too many entries") << u"for i in range(20): z.writestr('f%d' % i, 'x')"_s << gib << qint64(10);
    }

    // In the row that understates its size, the limit is 1 GiB and the data only 10 MiB. The limit
    // alone would let it pass, so the failure has to come from the data exceeding the 1 byte
    // declared. The row's script patches that size at offset 22 of the local header and offset 24
    // of the central directory record.
    void extractionStopsAtItsLimits()
    {
        QFETCH(QString, program);
        QFETCH(qint64, bytes);
        QFETCH(qint64, entries);
        if (!pythonZip(local(u"bomb.zip"_s), program + u"\nz.close()"_s))
            QSKIP("python3 is needed to write the archive");
        const QString failure = failureOf([&] {
            ZipArchives::extract(LocalFileSystem::item(local(u"bomb.zip"_s)), folder->path(),
                                 ZipArchives::ExtractionLimits{bytes, entries}, {});
        });
        QVERIFY2(failure.contains(local(u"bomb.zip"_s)), qPrintable(failure));
        QCOMPARE(QDir(folder->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{u"bomb.zip"_s});
    }

    void linksInsideTheArchiveAreKept()
    {
        if (!pythonZip(local(u"links.zip"_s),
                       u"z.writestr('docs/a.txt', 'a')\nz.writestr('top.txt', 't')\n"
                       u"info = zipfile.ZipInfo('docs/latest')\ninfo.create_system = 3\n"
                       u"info.external_attr = 0o120777 << 16\nz.writestr(info, 'a.txt')\nz.close()"_s))
            QSKIP("python3 is needed to write the archive");
        // The target "a.txt" is relative to docs and stays inside the archive, so this link is
        // allowed. top.txt gives the archive a second entry at the top, which keeps docs as a
        // folder below the destination.
        const QString destination = ZipArchives::extract(LocalFileSystem::item(local(u"links.zip"_s)), folder->path(), {});
        // symLinkTarget() returns an absolute path even for a relative link, hence the comparison
        // with the full path.
        QCOMPARE(QFileInfo(destination + u"/docs/latest"_s).symLinkTarget(), destination + u"/docs/a.txt"_s);
        QCOMPARE(readFile(destination + u"/docs/latest"_s), QByteArray("a"));
    }

    void terminalScriptsQuoteAndKeepTheirMode_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("forwarding");
        QTest::addColumn<QString>("line");
        // Inside single quotes the shell has no escape, so the quote in o'neil closes the string,
        // adds an escaped quote and opens it again: 'o'\''neil'. This row also turns on agent
        // forwarding, which adds -A.
        QTest::newRow("quote in the user") << u"o'neil"_s << true
                                           << u"exec /usr/bin/ssh -A -p 2222 -l 'o'\\''neil' -- 'files.example.org'"_s;
        // Without a user, -l is left out altogether instead of being given an empty name.
        QTest::newRow("no user") << QString() << false << u"exec /usr/bin/ssh -p 2222 -- 'files.example.org'"_s;
        // The name follows -l as its value, so ssh takes it as a login name even with a leading
        // dash. The "--" does the same for the host.
        QTest::newRow("a user that looks like an option") << u"-oProxyCommand=x"_s << false
                                                          << u"exec /usr/bin/ssh -p 2222 -l '-oProxyCommand=x' -- 'files.example.org'"_s;
    }

    void terminalScriptsQuoteAndKeepTheirMode()
    {
        QFETCH(QString, user);
        QFETCH(bool, forwarding);
        QFETCH(QString, line);
        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, user);
        bookmark.port = 2222;
        bookmark.agentForwarding = forwarding;
        // No value means that a terminal is allowed; otherwise the value is the text to show.
        QVERIFY(!ServerHandOver::terminalRefusal(bookmark));

        const QString script = ServerHandOver::writeTerminalScript(bookmark);
        // The file is named after the bookmark's ID, not its name or host, so no text the user
        // typed ends up in the path.
        QCOMPARE(script, home.path() + u"/cache/ftp-pemo/terminal/"_s +
                             bookmark.id.toString(QUuid::WithoutBraces).toUpper() + u".command"_s);
        QCOMPARE(readFile(script), (u"#!/bin/sh\n"_s + line + u'\n').toUtf8());
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(script).constData(), &info), 0);
        // The mask drops the file type and keeps the permission bits with set-user-ID,
        // set-group-ID and sticky. What remains must be exactly 0700: the script has to be
        // executable, and only its owner may read it.
        QCOMPARE(info.st_mode & 07777, 0700u);

        bookmark.kind = ProtocolKind::ftp;
        QCOMPARE(ServerHandOver::terminalRefusal(bookmark),
                 std::optional<QString>(L(u"Ein Terminal gibt es nur für SFTP-Verbindungen (SSH)."_s,
                                          u"A terminal is only available for SFTP (SSH) connections."_s)));
    }

    // The desktop's own terminal first, then the common ones, each with its way to run a program.
    void theTerminalIsTheDesktopsOrACommonOne_data()
    {
        // "installed" lists the programs that can be found, and "command" is the expected call,
        // empty when no terminal should be found. The rows with two programs fix the order of
        // preference, the others the differing argument that makes each terminal run a program.
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("command");
        const QString script = u"/c/ID.command"_s;
        QTest::newRow("xdg-terminal-exec first") << QStringList{u"xdg-terminal-exec"_s, u"x-terminal-emulator"_s}
                                                 << QStringList{u"xdg-terminal-exec"_s, script};
        QTest::newRow("Debian's alternative") << QStringList{u"x-terminal-emulator"_s, u"xterm"_s}
                                              << QStringList{u"x-terminal-emulator"_s, u"-e"_s, script};
        QTest::newRow("GNOME") << QStringList{u"gnome-terminal"_s} << QStringList{u"gnome-terminal"_s, u"--"_s, script};
        QTest::newRow("Konsole") << QStringList{u"konsole"_s} << QStringList{u"konsole"_s, u"-e"_s, script};
        QTest::newRow("Xfce") << QStringList{u"xfce4-terminal"_s} << QStringList{u"xfce4-terminal"_s, u"-x"_s, script};
        QTest::newRow("xterm") << QStringList{u"xterm"_s} << QStringList{u"xterm"_s, u"-e"_s, script};
        QTest::newRow("none") << QStringList{u"unrelated"_s} << QStringList{};
    }

    void theTerminalIsTheDesktopsOrACommonOne()
    {
        QFETCH(QStringList, installed);
        QFETCH(QStringList, command);
        const FakePrograms fakes(installed);
        const QByteArray path = qgetenv("PATH");
        // PATH is replaced, not extended, so a terminal really installed on the machine cannot be
        // found and change the result.
        qputenv("PATH", QFile::encodeName(fakes.path(QString())));
        const std::optional<QStringList> found = ServerHandOver::terminalCommand(platform, u"/c/ID.command"_s);
        // Restored before the first check, because a failing QVERIFY returns from the function at
        // once and would leave later tests with the fake PATH.
        qputenv("PATH", path);
        if (command.isEmpty()) {
            QVERIFY(!found);
            return;
        }
        QVERIFY(found);
        // The program comes back with its full path in a temporary folder, so only its file name
        // is compared. The arguments must match exactly.
        QCOMPARE(QFileInfo(found->first()).fileName(), command.first());
        QCOMPARE(found->mid(1), command.mid(1));
    }

    // Passwords only on standard input; nothing from the bookmark becomes an option of its own.
    void sshfsMountsGetEscapedOptions()
    {
        const FakePrograms fakes({u"sshfs"_s});
        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"deploy"_s);
        bookmark.name = u"a,ssh_command=x"_s;
        // Commas separate options within -o, so the comma and the backslash in the path must both
        // be escaped: id,x\y becomes id\,x\\y. The leading ~ must be expanded as well, since no
        // shell does it here.
        bookmark.privateKeyPath = u"~/keys/id,x\\y"_s;
        QVERIFY(!ServerHandOver::mountRefusal(bookmark, platform));

        const QString mounted =
            ServerHandOver::mountWithSshfs(tools, platform, bookmark, u"/srv/www"_s, u"s3cret pass"_s, {}).address.value_or(QString());
        // The bookmark's name becomes the folder's name unchanged, comma included. The path is an
        // argument of its own and not part of an -o list, so it needs no escaping.
        QCOMPARE(mounted, home.path() + u"/ftp-pemo-Laufwerke/a,ssh_command=x"_s);
        QVERIFY(QFileInfo(mounted).isDir());
        QCOMPARE(fakes.arguments(u"sshfs"_s),
                 (QStringList{u"deploy@files.example.org:/srv/www"_s, mounted, u"-p"_s, u"22"_s, u"-o"_s, u"reconnect"_s,
                              u"-o"_s, u"IdentityFile="_s + home.path() + u"/keys/id\\,x\\\\y"_s, u"-o"_s,
                              u"password_stdin"_s}));
        QCOMPARE(fakes.input(u"sshfs"_s), QByteArray("s3cret pass\n"));

        // Without a password nothing waits on standard input and no option asks for one.
        bookmark.privateKeyPath.clear();
        // ".." cannot serve as a folder name, so the mount point is named after the host instead.
        bookmark.name = u".."_s;
        QCOMPARE(ServerHandOver::mountWithSshfs(tools, platform, bookmark, u"/"_s, std::nullopt, {}).address,
                 home.path() + u"/ftp-pemo-Laufwerke/files.example.org"_s);
        QVERIFY(!fakes.arguments(u"sshfs"_s).contains(u"password_stdin"_s));
        QVERIFY(fakes.input(u"sshfs"_s).isEmpty());
    }

    // sshfs ends the user and host at the first ":" outside brackets and drops the brackets; ssh
    // takes the user up to the last "@". No user names another host or a path.
    void theAddressCarriesEveryUser_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("address");
        QTest::newRow("plain") << u"deploy"_s << u"deploy@files.example.org:/srv"_s;
        // The colon is wrapped in brackets, where sshfs does not end the host, and the brackets
        // are dropped again on its side. Only the colon before /srv is left to separate the path.
        QTest::newRow("colon") << u"evil.example:x"_s << u"evil.example[:]x@files.example.org:/srv"_s;
        QTest::newRow("at sign") << u"me@evil.example"_s << u"me@evil.example@files.example.org:/srv"_s;
        // The opening bracket is wrapped because it would otherwise start a pair. The closing one
        // stands outside any pair and stays as it is, so [a]:b becomes [[]a][:]b.
        QTest::newRow("brackets") << u"[a]:b"_s << u"[[]a][:]b@files.example.org:/srv"_s;
        QTest::newRow("comma and slash") << u"a,b/c"_s << u"a,b/c@files.example.org:/srv"_s;
        QTest::newRow("blank") << u"first last"_s << u"first last@files.example.org:/srv"_s;
    }

    void theAddressCarriesEveryUser()
    {
        QFETCH(QString, user);
        QFETCH(QString, address);
        const Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::password, user);
        // Only builds the list and starts nothing. The last argument says that a password will
        // follow, which adds password_stdin.
        const QStringList arguments = ServerHandOver::sshfsArguments(bookmark, u"/srv"_s, u"/mnt/x"_s, true);
        QCOMPARE(arguments.first(), address);
        QCOMPARE(arguments.mid(1), (QStringList{u"/mnt/x"_s, u"-p"_s, u"22"_s, u"-o"_s, u"reconnect"_s, u"-o"_s,
                                                u"password_stdin"_s}));
    }

    void sshfsRefusesWhatReadsAsAnOption_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::newRow("host") << u"-oProxyCommand=touch /tmp/x"_s << u"deploy"_s;
        QTest::newRow("user") << u"files.example.org"_s << u"-F/tmp/config"_s;
    }

    void sshfsRefusesWhatReadsAsAnOption()
    {
        QFETCH(QString, host);
        QFETCH(QString, user);
        // With sshfs available, a refusal cannot be down to the missing program. It has to come
        // from the host or the user.
        const FakePrograms fakes({u"sshfs"_s});
        const Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::password, user, host);
        const std::optional<PemoError> failure =
            errorOf([&] { ServerHandOver::mountWithSshfs(tools, platform, bookmark, u"/"_s, u"pw"_s, {}); });
        QVERIFY(failure && failure->kind() == PemoError::Kind::generic);
        QVERIFY(!fakes.ran(u"sshfs"_s));
    }

    void mountsByKind_data()
    {
        QTest::addColumn<ProtocolKind>("kind");
        QTest::addColumn<QString>("refusal");
        // This row relies on the test hiding sshfs. An empty refusal in the other rows means that
        // the kind can be mounted, and FTP and WebDAV must pass without sshfs being there.
        QTest::newRow("SFTP without sshfs")
            << ProtocolKind::sftp
            << L(u"Zum Einbinden von SFTP-Servern braucht Linux die Zusatzsoftware FUSE mit sshfs. Sie ist auf diesem "
                 u"Computer nicht installiert."_s,
                 u"Mounting SFTP servers requires the add-on software FUSE with sshfs. It is not installed on this computer."_s);
        QTest::newRow("FTP") << ProtocolKind::ftp << QString();
        QTest::newRow("WebDAV") << ProtocolKind::webdav << QString();
        QTest::newRow("FTPS") << ProtocolKind::ftps << L(u"FTPS (FTP über TLS) lässt sich nicht als Laufwerk einbinden."_s,
                                                         u"FTPS (FTP über TLS) cannot be mounted as a drive."_s);
        QTest::newRow("S3") << ProtocolKind::s3 << L(u"Amazon S3 lässt sich nicht als Laufwerk einbinden."_s,
                                                     u"Amazon S3 cannot be mounted as a drive."_s);
    }

    void mountsByKind()
    {
        QFETCH(ProtocolKind, kind);
        QFETCH(QString, refusal);
        const Bookmark bookmark = bookmarkOf(kind, AuthMethod::password, u"deploy"_s);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(folder->path())); // no sshfs here
        const QString answer = ServerHandOver::mountRefusal(bookmark, platform).value_or(QString());
        // The answer is fetched first and compared after PATH is back, so a mismatch cannot leave
        // the variable changed.
        qputenv("PATH", path);
        QCOMPARE(answer, refusal);
    }

    void gioMountsTakeTheSecretOnStandardInput()
    {
        const FakePrograms fakes({u"gio"_s});
        Bookmark bookmark = bookmarkOf(ProtocolKind::webdav, AuthMethod::password, u"deploy"_s);
        bookmark.port = 8443;
        const ServerHandOver::MountOutcome outcome =
            ServerHandOver::mountWithGio(tools, platform, bookmark, u"/dav/team"_s, u"s3cret"_s, {});
        // GVfs's WebDAV backend answers dav/davs; http(s) would be its read-only HTTP one.
        QCOMPARE(outcome.address, std::optional<QString>(u"davs://files.example.org:8443/dav/team"_s));
        QCOMPARE(fakes.arguments(u"gio"_s), (QStringList{u"mount"_s, u"davs://files.example.org:8443/dav/team"_s}));
        // gio asks for the user and then the password, so each goes on a line of its own in that
        // order. The argument list above holds the address alone, without either of them.
        QCOMPARE(fakes.input(u"gio"_s), QByteArray("deploy\ns3cret\n"));
        // Only the scheme changes, from davs to dav. The port and path stay the same.
        bookmark.plainHTTP = true;
        QCOMPARE(ServerHandOver::gioAddress(bookmark, u"/dav/team"_s),
                 std::optional<QString>(u"dav://files.example.org:8443/dav/team"_s));
        bookmark.plainHTTP = false;

        bookmark.kind = ProtocolKind::ftp;
        bookmark.port = 21;
        // From here on the fake gio fails with this text. The error comes back in the outcome, not
        // as an exception, so the caller can build its message from it.
        fakes.fail(u"gio"_s, "gio: ftp://files.example.org:21/: Connection refused\n");
        const ServerHandOver::MountOutcome failed =
            ServerHandOver::mountWithGio(tools, platform, bookmark, u"/dav/team"_s, u"s3cret"_s, {});
        QVERIFY(!failed.address);
        // An FTP address ends at the server's root even though /dav/team was passed, while the
        // WebDAV address above carries the path.
        QCOMPARE(fakes.arguments(u"gio"_s), (QStringList{u"mount"_s, u"ftp://files.example.org:21/"_s}));
        // The trailing line feed of the program's output is gone, so the text fits within the
        // brackets of the sentence.
        QCOMPARE(ServerHandOver::mountFailedMessage(failed.failure),
                 L(u"Das Einbinden ist fehlgeschlagen (gio: ftp://files.example.org:21/: Connection refused)."_s,
                   u"Mounting failed (gio: ftp://files.example.org:21/: Connection refused)."_s));
    }

    void theEditorIsTheLauncherOnPath()
    {
        // The system default has no program of its own, so there is nothing to look up.
        QVERIFY(!RemoteOpening::editorProgram(AppSettings::Editor::systemDefault, platform));
        {
            const FakePrograms nothing({u"unrelated"_s});
            const QByteArray path = qgetenv("PATH");
            qputenv("PATH", QFile::encodeName(nothing.path(QString())));
            QVERIFY(!RemoteOpening::editorProgram(AppSettings::Editor::vsCode, platform));
            qputenv("PATH", path);
        }
        const FakePrograms fakes({u"code"_s});
        const std::optional<QString> code = RemoteOpening::editorProgram(AppSettings::Editor::vsCode, platform);
        // Comparing full paths shows that the fake was found and not an editor that happens to be
        // installed.
        QCOMPARE(code, std::optional<QString>(fakes.path(u"code"_s)));
        RemoteOpening::openWithEditor(tools, *code, local(u"notes.txt"_s), {});
        QCOMPARE(fakes.arguments(u"code"_s), QStringList{local(u"notes.txt"_s)});
        fakes.fail(u"code"_s, "cannot open the window");
        const QString failure = failureOf([&] { RemoteOpening::openWithEditor(tools, *code, local(u"notes.txt"_s), {}); });
        QVERIFY2(failure.endsWith(u"cannot open the window"_s), qPrintable(failure));
    }

    void cacheCopiesStayInTheirFolders()
    {
        // Shared, because the server that refuses stat is built around this same backend further
        // down.
        auto server = std::make_shared<InMemoryFileSystem>();
        const QDateTime date = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        server->addFile(u"/srv/notes.txt"_s, "notes", date);
        const FileItem item = server->stat(u"/srv/notes.txt"_s, {});

        const QString preview = RemoteOpening::downloadForPreview(*server, item, {});
        QVERIFY2(preview.startsWith(home.path() + u"/cache/ftp-pemo/preview/"_s), qPrintable(preview));
        QCOMPARE(readFile(preview), QByteArray("notes"));

        // A server that refuses stat still gives a baseline: the listing's size and date.
        FileItem listed = item;
        // The listing now says 99 bytes while the file has 5, so the baseline's size tells where
        // it came from: 99 from the listing when stat is refused, 5 from the server when it
        // answers.
        listed.size = 99;
        const RemoteOpening::EditCopy copy =
            RemoteOpening::downloadForEditing(*std::make_shared<NoStatFileSystem>(server), listed, {});
        QVERIFY2(copy.localPath.startsWith(home.path() + u"/cache/ftp-pemo/edit/"_s), qPrintable(copy.localPath));
        QCOMPARE(QFileInfo(copy.localPath).fileName(), u"notes.txt"_s);
        QCOMPARE(readFile(copy.localPath), QByteArray("notes"));
        QCOMPARE(copy.baseline, (RemoteEditGuard::Snapshot{99, date}));
        QCOMPARE(RemoteOpening::downloadForEditing(*server, listed, {}).baseline, (RemoteEditGuard::Snapshot{5, date}));
        // The preview and the copy for editing are separate files, so changes made in an editor
        // don't reach the preview.
        QVERIFY(preview != copy.localPath);

        // None of these names can be a single file name inside the cache folder. The item's path
        // is still the valid one, so the download must fail because of the name and not because
        // the file is missing.
        for (const QString& name : {u".."_s, u"a/b"_s, QString(), u"."_s}) {
            FileItem hostile = item;
            hostile.name = name;
            QVERIFY2(!failureOf([&] { RemoteOpening::downloadForPreview(*server, hostile, {}); }).isEmpty(),
                     qPrintable(name));
        }
    }

    void safeComponents_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << u"Web server"_s << u"Web server"_s;
        // Each slash turns into a dash, giving one component. Its dots no longer mean a parent
        // folder, because the name is not ".." as a whole.
        QTest::newRow("slashes") << u"../../etc"_s << u"..-..-etc"_s;
        QTest::newRow("parent") << u".."_s << u"host"_s;
        QTest::newRow("empty") << QString() << u"host"_s;
    }

    void safeComponents()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(CacheFolders::safeComponent(name, u"host"_s), safe);
        // A fallback that is unsound itself gives way too.
        QCOMPARE(CacheFolders::safeComponent(name, u"."_s), safe == u"host"_s ? u"_"_s : safe);
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The .moc include has to stay
// below, since a class with Q_OBJECT in a .cpp file gets its meta-object code from there.
QTEST_GUILESS_MAIN(FileToolsTests)
#include "FileToolsTests.moc"
