#include <QtTest>

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "FileChecksum.hpp"
#include "Posix/ChildProcess.hpp"
#include "SSH/ChecksumShell.hpp"
#include "SSH/ShellProcessInput.hpp"
#include "Support/TestFiles.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

namespace {

QString digest(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

// Where the server has Python (hashlib) or Perl with Digest::SHA, one such process per shell
// hashes every file and no sha256sum runs; Python goes first. Where it has neither, or the one
// it has cannot run the hashing program, each file's command runs in the shell. Either way each
// name stays one file name and each reply is its own file's digest, also with many asked for at
// once.
class ChecksumShellTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hashesWithWhatTheServerHas_data()
    {
        QTest::addColumn<QStringList>("tools"); // on the server's PATH besides sha256sum
        QTest::addColumn<QString>("broken"); // one of them that cannot run a program
        QTest::addColumn<QString>("hasher"); // what hashes; empty: sha256sum per file
        QTest::newRow("python and perl") << QStringList{u"python3"_s, u"perl"_s} << u""_s << u"python3"_s;
        QTest::newRow("perl only") << QStringList{u"perl"_s} << u""_s << u"perl"_s;
        QTest::newRow("neither") << QStringList{} << u""_s << u""_s;
        QTest::newRow("a perl that cannot hash") << QStringList{u"perl"_s} << u"perl"_s << u""_s;
        QTest::newRow("a python that cannot hash") << QStringList{u"python3"_s, u"perl"_s} << u"python3"_s << u""_s;
    }
    void hashesWithWhatTheServerHas()
    {
        QFETCH(QStringList, tools);
        QFETCH(QString, broken);
        QFETCH(QString, hasher);
        // The system's own programs, as a server's PATH finds them (not a user's wrappers).
        const auto systemProgram = [](const QString& name) {
            return QStandardPaths::findExecutable(name, {u"/usr/bin"_s, u"/bin"_s});
        };
        if (QProcess::execute(systemProgram(u"python3"_s), {u"-c"_s, u"import hashlib"_s}) != 0
            || QProcess::execute(systemProgram(u"perl"_s), {u"-MDigest::SHA"_s, u"-e"_s, u"1"_s}) != 0)
            QSKIP("no python3 with hashlib or no perl with Digest::SHA here");
        // The shell's PATH: each tool notes its runs in one file; a broken one answers only the
        // shell's question whether it has the hashing module.
        QTemporaryDir bin;
        QTemporaryDir files;
        QVERIFY(bin.isValid() && files.isValid());
        const QByteArray runs = QFile::encodeName(bin.filePath(u"runs"_s));
        for (const QString& tool : tools + QStringList{u"sha256sum"_s}) {
            const QByteArray noted = "#!/bin/sh\necho " + tool.toLatin1() + " >> '" + runs + "'\n";
            const QByteArray body =
                tool == broken ? QByteArrayLiteral(
                    "case \"$1 $2\" in \"-c import hashlib\"|\"-MDigest::SHA -e\") exit 0;; esac\nexit 2\n")
                               : "exec " + QFile::encodeName(systemProgram(tool)) + " \"$@\"\n";
            QVERIFY(testing::writeFile(bin.filePath(tool), noted + body));
            QVERIFY(QFile::setPermissions(bin.filePath(tool), QFile::ReadOwner | QFile::ExeOwner));
        }

        ChildProcessOptions options;
        options.program = u"/bin/sh"_s;
        QProcessEnvironment environment;
        environment.insert(u"PATH"_s, bin.path());
        options.environment = environment;
        options.workingDirectory = files.path();
        options.input = ChildStream::pipe;
        options.output = ChildStream::pipe;
        int opened = 0;
        ServerChecksums checksums([&] {
            ++opened;
            auto shell = std::make_shared<ChecksumShell>(4096);
            shell->setInput(std::make_unique<ShellProcessInput>(std::make_unique<ChildProcess>(options), *shell));
            return shell;
        });

        const QStringList names = {
            u"plain.bin"_s,
            u"-leading dash"_s,
            u"$(touch pwned-1)`touch pwned-2`;touch pwned-3"_s,
            u"x'; touch pwned-4; echo '"_s,
            u"line\nbreak\n} <&-; touch pwned-5\necho"_s,
            u"ünïcödé ✓"_s,
        };
        std::vector<QString> paths;
        std::vector<QString> expected;
        for (int i = 0; i < names.size(); ++i) {
            const QByteArray bytes = testing::randomBytes(100 + 7000 * i);
            QVERIFY(testing::writeFile(files.filePath(names[i]), bytes));
            // Relative names are found in the shell's working folder, absolute ones anywhere.
            paths.push_back(i % 2 ? names[i] : files.filePath(names[i]));
            expected.push_back(digest(bytes));
        }
        for (size_t i = 0; i < paths.size(); ++i) {
            const std::optional<FileChecksum> checksum = checksums.sha256(paths[i], {});
            QVERIFY2(checksum, qPrintable(paths[i]));
            QCOMPARE(checksum->hex, expected[i]);
        }
        QVERIFY(QDir(files.path()).mkdir(u"folder"_s));
        QCOMPARE(checksums.sha256(files.filePath(u"missing"_s), {}), std::nullopt);
        QCOMPARE(checksums.sha256(files.filePath(u"folder"_s), {}), std::nullopt);
        for (int i = 1; i <= 5; ++i)
            QVERIFY(!QFile::exists(files.filePath(u"pwned-"_s + QString::number(i))));

        // Many at once, from more threads than there are shells: sent ahead, awaited in turn.
        std::vector<std::optional<FileChecksum>> got(paths.size() * 4);
        {
            std::vector<std::jthread> threads;
            for (size_t t = 0; t < got.size(); ++t)
                threads.emplace_back([&, t] { got[t] = checksums.request(paths[t % paths.size()])->wait({}); });
        }
        for (size_t t = 0; t < got.size(); ++t) {
            QVERIFY2(got[t], qPrintable(paths[t % paths.size()]));
            QCOMPARE(got[t]->hex, expected[t % paths.size()]);
        }
        QVERIFY(opened <= ServerChecksums::maxShells + (broken.isEmpty() ? 0 : 1));
        checksums.closeAll();
        const QByteArrayList ran = testing::readFile(QString::fromLocal8Bit(runs)).split('\n');
        QCOMPARE(ran.contains("sha256sum"), hasher.isEmpty());
        if (!hasher.isEmpty())
            QVERIFY(ran.contains(hasher.toLatin1()));
        if (hasher == u"python3"_s)
            QVERIFY(!ran.contains("perl"));
    }

    // A server that never says what runs holds a checksum only until its caller stops.
    void aStopEndsTheWaitForASilentServer()
    {
        ChildProcessOptions options;
        options.program = u"/bin/sleep"_s;
        options.arguments = {u"60"_s};
        options.input = ChildStream::pipe;
        options.output = ChildStream::pipe;
        ServerChecksums checksums([&] {
            auto shell = std::make_shared<ChecksumShell>(4096);
            shell->setInput(std::make_unique<ShellProcessInput>(std::make_unique<ChildProcess>(options), *shell));
            return shell;
        });
        std::stop_source stop;
        std::optional<FileChecksum> checksum = FileChecksum(FileChecksum::Algorithm::sha256, u"0"_s, false);
        const auto start = std::chrono::steady_clock::now();
        {
            std::jthread stopper([&stop](std::stop_token) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                stop.request_stop();
            });
            checksum = checksums.sha256(u"/etc/hostname"_s, stop.get_token());
        }
        QCOMPARE(checksum, std::nullopt);
        // Long before the silent server's end, a minute away.
        QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(40));
        checksums.closeAll();
    }
};

QTEST_GUILESS_MAIN(ChecksumShellTests)
#include "ChecksumShellTests.moc"
