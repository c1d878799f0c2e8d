#include <QtTest>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <stop_token>
#include <thread>

#include <sys/stat.h>

#include "FileChecksum.hpp"
#include "LocalFiles.hpp"
#include "PemoError.hpp"
#include "Posix/ChildProcess.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;
using Algorithm = FileChecksum::Algorithm;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

constexpr qsizetype MiB = 1024 * 1024;

QByteArray payload(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state);
    }
    return bytes;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& contents)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The first field of a coreutils digest program's output for path.
QString systemDigest(const QString& program, const QString& path)
{
    ChildProcessOptions options;
    options.program = program;
    options.arguments = {path};
    options.output = ChildStream::pipe;
    const ProcessResult result = runProcess(options, {}, {});
    if (!result.status.succeeded())
        return {};
    return QString::fromLatin1(result.output).section(u' ', 0, 0);
}

std::optional<QString> none() { return std::nullopt; }

} // namespace

class FileChecksumTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void knownVectors_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<QString>("md5");
        QTest::newRow("empty") << QByteArray()
                               << u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s
                               << u"d41d8cd98f00b204e9800998ecf8427e"_s;
        QTest::newRow("abc") << QByteArray("abc")
                             << u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s
                             << u"900150983cd24fb0d6963f7d28e17f72"_s;
        QTest::newRow("million a") << QByteArray(1000000, 'a')
                                   << u"cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"_s
                                   << u"7707d6ae4e027c70eea2a935c2296f21"_s;
        // Whole blocks and block boundaries: the same digest as in one piece.
        for (const qsizetype size : {MiB, MiB + 1, 3 * MiB + 17}) {
            const QByteArray bytes = payload(size, quint32(size));
            QTest::newRow(qPrintable(u"%1 bytes"_s.arg(size)))
                << bytes << QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())
                << QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
        }
    }
    void knownVectors()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, sha256);
        QFETCH(QString, md5);
        QTemporaryDir dir;
        const QString path = writeFile(dir, u"file"_s, contents);
        QCOMPARE(FileChecksum::hash(path, Algorithm::sha256, {}), sha256);
        QCOMPARE(FileChecksum::hash(path, Algorithm::md5, {}), md5);
    }

    void largeFileMatchesTheSystemTools()
    {
        QTemporaryDir dir;
        const QString path = writeFile(dir, u"large file.bin"_s, payload(97 * MiB + 5, 42));
        const QString sha256 = FileChecksum::hash(path, Algorithm::sha256, {});
        QCOMPARE(sha256.size(), 64);
        QCOMPARE(sha256, systemDigest(u"sha256sum"_s, path));
        QCOMPARE(FileChecksum::hash(path, Algorithm::md5, {}), systemDigest(u"md5sum"_s, path));
    }

    void unreadableFilesFailNamingThePath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("error");
        QTest::newRow("missing") << u"missing"_s << ENOENT;
        QTest::newRow("folder") << u"folder"_s << EISDIR;
    }
    void unreadableFilesFailNamingThePath()
    {
        QFETCH(QString, name);
        QFETCH(int, error);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(u"folder"_s));
        const QString path = dir.filePath(name);
        try {
            FileChecksum::hash(path, Algorithm::sha256, {});
            QFAIL("hashing succeeded");
        } catch (const PemoError& failure) {
            QCOMPARE(failure, localFileError(error, path));
        }
    }

    void stopBeforeTheFirstBlock()
    {
        QTemporaryDir dir;
        const QString path = writeFile(dir, u"file"_s, "abc");
        std::stop_source stop;
        stop.request_stop();
        try {
            FileChecksum::hash(path, Algorithm::sha256, stop.get_token());
            QFAIL("a stopped hash returned");
        } catch (const PemoError& error) {
            QCOMPARE(error.kind(), PemoError::Kind::cancelled);
        }
    }

    void stopBetweenBlocks()
    {
        // Through a FIFO the hash sees the data in pieces; the stop comes after the first piece
        // and before the rest, so the next test between blocks must end it.
        QTemporaryDir dir;
        const QString path = dir.filePath(u"fifo"_s);
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        std::stop_source stop;
        std::jthread writer([&] {
            ignoreSigpipeOnce(); // the hash closes the FIFO before the last write
            QFile fifo(path);
            if (!fifo.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                return;
            fifo.write(payload(1000, 1));
            stop.request_stop();
            fifo.write(payload(1000, 2));
        });
        try {
            FileChecksum::hash(path, Algorithm::sha256, stop.get_token());
            QFAIL("a stopped hash returned");
        } catch (const PemoError& error) {
            QCOMPARE(error.kind(), PemoError::Kind::cancelled);
        }
    }

    void commandText_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("command");
        QTest::newRow("plain") << u"/srv/a.txt"_s
                               << u"sha256sum -- '/srv/a.txt' 2>/dev/null || shasum -a 256 -- '/srv/a.txt' 2>/dev/null"_s;
        QTest::newRow("apostrophe") << u"/srv/it's.txt"_s
                                    << u"sha256sum -- '/srv/it'\\''s.txt' 2>/dev/null || shasum -a 256 -- '/srv/it'\\''s.txt' 2>/dev/null"_s;
        QTest::newRow("leading dash and spaces") << u"-n a b"_s
                                                 << u"sha256sum -- '-n a b' 2>/dev/null || shasum -a 256 -- '-n a b' 2>/dev/null"_s;
        QTest::newRow("only apostrophes") << u"''"_s
                                          << u"sha256sum -- ''\\'''\\''' 2>/dev/null || shasum -a 256 -- ''\\'''\\''' 2>/dev/null"_s;
    }
    void commandText()
    {
        QFETCH(QString, path);
        QFETCH(QString, command);
        QCOMPARE(FileChecksum::sha256Command(path), command);
    }

    void commandRunsOnHostileNamesThroughAShell_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("relative");
        QTest::newRow("apostrophe") << u"it's mine.txt"_s << false;
        QTest::newRow("leading dash") << u"-n"_s << true;
        QTest::newRow("leading dashes and space") << u"--version x"_s << true;
        QTest::newRow("double quote and dollar") << u"a\"$HOME\"b"_s << false;
        QTest::newRow("command substitution") << u"$(touch pwned)`touch pwned`"_s << false;
        QTest::newRow("separators") << u"x; touch pwned & y | z"_s << false;
        QTest::newRow("backslash and apostrophes") << u"\\'\\''"_s << false;
        QTest::newRow("newline") << u"two\nlines"_s << false;
        QTest::newRow("umlauts") << u"Grüße.txt"_s << false;
    }
    void commandRunsOnHostileNamesThroughAShell()
    {
        QFETCH(QString, name);
        QFETCH(bool, relative);
        QTemporaryDir dir;
        const QString path = writeFile(dir, name, payload(5000, 9));
        ChildProcessOptions options;
        options.program = u"/bin/sh"_s;
        options.arguments = {u"-c"_s, FileChecksum::sha256Command(relative ? name : path)};
        options.workingDirectory = dir.path();
        options.output = ChildStream::pipe;
        const ProcessResult result = runProcess(options, {}, {});
        QVERIFY(result.status.succeeded());
        const std::optional<FileChecksum> parsed = FileChecksum::parseSHA256Output(QString::fromUtf8(result.output));
        QVERIFY2(parsed, result.output.constData());
        QCOMPARE(parsed->hex, FileChecksum::hash(path, Algorithm::sha256, {}));
        QCOMPARE(parsed->algorithm, Algorithm::sha256);
        QVERIFY(!parsed->readBack);
        QVERIFY(!QFile::exists(dir.filePath(u"pwned"_s)));
        QVERIFY(!QFile::exists(u"pwned"_s));
    }

    void commandOnAMissingFilePrintsNothingUsable()
    {
        QTemporaryDir dir;
        ChildProcessOptions options;
        options.program = u"/bin/sh"_s;
        options.arguments = {u"-c"_s, FileChecksum::sha256Command(dir.filePath(u"missing"_s))};
        options.output = ChildStream::pipe;
        options.error = ChildStream::pipe;
        const ProcessResult result = runProcess(options, {}, {});
        QVERIFY(result.error.isEmpty()); // both tools' complaints are discarded
        QVERIFY(!FileChecksum::parseSHA256Output(QString::fromUtf8(result.output)));
    }

    void parser_data()
    {
        const QString digest = u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s;
        const QString other = u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s;
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("hex"); // empty: no checksum
        QTest::newRow("sha256sum line") << digest + u"  /srv/a.txt\n"_s << digest;
        QTest::newRow("no line break") << digest << digest;
        QTest::newRow("leading blank lines") << u"\n\n"_s + digest + u"  a\n"_s << digest;
        QTest::newRow("CRLF") << u"\r\n"_s + digest + u"  a\r\n"_s << digest;
        QTest::newRow("escaped name") << u"\\"_s + digest + u"  two\\nlines\n"_s << digest;
        QTest::newRow("leading spaces") << u"   "_s + digest + u" a"_s << digest;
        QTest::newRow("upper case") << digest.toUpper() + u"  a\n"_s << digest;
        QTest::newRow("shasum binary marker") << digest + u" *a\n"_s << digest;
        QTest::newRow("63 characters") << digest.left(63) + u"  a\n"_s << QString();
        QTest::newRow("65 characters") << digest + u"0  a\n"_s << QString();
        QTest::newRow("non-hex character") << digest.left(63) + u"g  a\n"_s << QString();
        QTest::newRow("bad line then good") << digest.left(63) + u"g  a\n"_s + other + u"  b\n"_s << other;
        QTest::newRow("first good line wins") << digest + u"  a\n"_s + other + u"  b\n"_s << digest;
        QTest::newRow("tab is no separator") << digest + u"\ta\n"_s << QString();
        QTest::newRow("unicode line separators") << u"junk\u2028"_s + digest + u"\u2029x\u0085"_s << digest;
        QTest::newRow("vertical tab and form feed") << u"x\v\f"_s + digest << digest;
        QTest::newRow("two backslashes") << u"\\\\"_s + digest << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("only spaces and breaks") << u"   \n \r\n"_s << QString();
        QTest::newRow("error message") << u"sha256sum: a: No such file or directory\n"_s << QString();
        QTest::newRow("fullwidth digits") << QString(64, QChar(0xFF11)) << QString();
    }
    void parser()
    {
        QFETCH(QString, output);
        QFETCH(QString, hex);
        const std::optional<FileChecksum> parsed = FileChecksum::parseSHA256Output(output);
        if (hex.isEmpty()) {
            QVERIFY(!parsed);
            return;
        }
        QVERIFY(parsed);
        QCOMPARE(*parsed, FileChecksum(Algorithm::sha256, hex, false));
    }

    void fromS3_data()
    {
        const QString md5 = u"900150983cd24fb0d6963f7d28e17f72"_s;
        QTest::addColumn<std::optional<QString>>("etag");
        QTest::addColumn<std::optional<QString>>("encryption");
        QTest::addColumn<std::optional<QString>>("customerAlgorithm");
        QTest::addColumn<QString>("hex"); // empty: no checksum
        QTest::newRow("quoted") << std::optional(u"\""_s + md5 + u"\""_s) << none() << none() << md5;
        QTest::newRow("bare") << std::optional(md5) << none() << none() << md5;
        QTest::newRow("quotes and spaces") << std::optional(u" \" "_s + md5.toUpper() + u"\" "_s) << none() << none() << md5;
        QTest::newRow("AES256") << std::optional(md5) << std::optional(u"AES256"_s) << none() << md5;
        QTest::newRow("aws:kms") << std::optional(md5) << std::optional(u"aws:kms"_s) << none() << QString();
        QTest::newRow("aes256 lower case") << std::optional(md5) << std::optional(u"aes256"_s) << none() << QString();
        QTest::newRow("customer key") << std::optional(md5) << none() << std::optional(u"AES256"_s) << QString();
        QTest::newRow("empty customer key") << std::optional(md5) << none() << std::optional(QString()) << QString();
        QTest::newRow("multipart") << std::optional(u"\""_s + md5 + u"-3\""_s) << none() << none() << QString();
        QTest::newRow("31 digits") << std::optional(md5.left(31)) << none() << none() << QString();
        QTest::newRow("non-hex") << std::optional(md5.left(31) + u"z"_s) << none() << none() << QString();
        QTest::newRow("no etag") << none() << none() << none() << QString();
        QTest::newRow("inner quote kept") << std::optional(md5.left(16) + u"\""_s + md5.mid(16)) << none() << none() << QString();
    }
    void fromS3()
    {
        QFETCH(std::optional<QString>, etag);
        QFETCH(std::optional<QString>, encryption);
        QFETCH(std::optional<QString>, customerAlgorithm);
        QFETCH(QString, hex);
        const std::optional<FileChecksum> checksum = FileChecksum::fromS3(etag, encryption, customerAlgorithm);
        if (hex.isEmpty()) {
            QVERIFY(!checksum);
            return;
        }
        QVERIFY(checksum);
        QCOMPARE(*checksum, FileChecksum(Algorithm::md5, hex, false));
    }

    void valueLowerCasesAndComparesAllFields()
    {
        const FileChecksum upper(Algorithm::md5, u"ABCDEF0123456789ABCDEF0123456789"_s, true);
        QCOMPARE(upper.hex, u"abcdef0123456789abcdef0123456789"_s);
        const FileChecksum lower(Algorithm::md5, u"abcdef0123456789abcdef0123456789"_s, true);
        QCOMPARE(upper, lower);
        QCOMPARE(qHash(upper), qHash(lower));
        QVERIFY(!(upper == FileChecksum(Algorithm::md5, lower.hex, false)));
        QVERIFY(!(upper == FileChecksum(Algorithm::sha256, lower.hex, true)));
    }

    void algorithmNames()
    {
        QCOMPARE(toRaw(Algorithm::sha256), u"sha256"_s);
        QCOMPARE(toRaw(Algorithm::md5), u"md5"_s);
        QVERIFY(fromRaw<Algorithm>(u"sha256"_s) == Algorithm::sha256);
        QVERIFY(fromRaw<Algorithm>(u"md5"_s) == Algorithm::md5);
        QVERIFY(!fromRaw<Algorithm>(u"SHA256"_s));
        QVERIFY(!fromRaw<Algorithm>(u"sha-256"_s));
        QVERIFY(!fromRaw<Algorithm>(QString()));
        QCOMPARE(displayName(Algorithm::sha256), u"SHA-256"_s);
        QCOMPARE(displayName(Algorithm::md5), u"MD5"_s);
    }
};

QTEST_GUILESS_MAIN(FileChecksumTests)
#include "FileChecksumTests.moc"
