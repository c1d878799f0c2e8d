#pragma once

// What the server checksums of an SSH backend must hold against the test sshd, whichever way
// the backend runs its commands: odd and hostile file names stay one file name and run
// nothing, many checksums at once (also sent ahead and awaited later) each get their own
// file's digest, and a command that never ends gives way to a stop without holding up the
// checksums after it.
//
// Include as "Support/ServerChecksumChecks.hpp" from a test folder. Uses QVERIFY: the
// caller returns when QTest::currentTestFailed().

#include <QtTest>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RemoteFileSystem.hpp"
#include "Support/TestFiles.hpp"

namespace pemo::testing {

// place(name, bytes) puts a file of the server user into folder and gives its path; home is
// the server user's home folder, where a command would run.
inline void checkServerChecksums(RemoteFileSystem& fs, const QString& folder, const QString& home,
                                 const std::function<QString(const QString&, const QByteArray&)>& place)
{
    using namespace Qt::Literals::StringLiterals;
    const auto digest = [](const QByteArray& bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    };

    // Names that would run a command, end the quoting, or look like the end of a reply.
    const QStringList names = {
        u"it's a \"file\" -with spaces.bin"_s,
        u"-leading dash"_s,
        u"$(touch pwned-1)`touch pwned-2`;touch pwned-3"_s,
        u"x'; touch pwned-4; echo '"_s,
        u"line\nbreak\n} <&-; touch pwned-5\necho"_s,
        u"back\\slash\\"_s,
        u"pemo-checksum-0123456789abcdef0123456789abcdef"_s,
        u"ünïcödé ✓"_s,
    };
    for (int i = 0; i < names.size(); ++i) {
        const QByteArray bytes = randomBytes(1000 + i);
        const QString path = place(names[i], bytes);
        const std::optional<FileChecksum> checksum = fs.serverChecksum(path, {});
        QVERIFY2(checksum, qPrintable(names[i]));
        QCOMPARE(checksum->hex, digest(bytes));
    }
    for (int i = 1; i <= 5; ++i) {
        const QString name = u"pwned-"_s + QString::number(i);
        QVERIFY2(!QFile::exists(home + u"/"_s + name) && !QFile::exists(folder + u"/"_s + name), qPrintable(name));
    }
    QCOMPARE(fs.serverChecksum(folder + u"/no such file"_s, {}), std::nullopt);

    // Many at once, from as many threads as the engine runs jobs and more.
    constexpr int files = 48;
    std::vector<QString> paths;
    std::vector<QString> expected;
    for (int i = 0; i < files; ++i) {
        const QByteArray bytes = randomBytes(512 * (i + 1));
        paths.push_back(place(u"many-"_s + QString::number(i), bytes));
        expected.push_back(digest(bytes));
    }
    std::vector<std::optional<FileChecksum>> got(files);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 12; ++t)
            threads.emplace_back([&, t] {
                for (int i = t; i < files; i += 12)
                    got[size_t(i)] = fs.serverChecksum(paths[size_t(i)], {});
            });
    }
    for (int i = 0; i < files; ++i) {
        QVERIFY2(got[size_t(i)], qPrintable(paths[size_t(i)]));
        QCOMPARE(got[size_t(i)]->hex, expected[size_t(i)]);
    }

    // Sent ahead all at once and awaited in the other order, each still gets its own file's
    // digest; one that nobody awaits holds up none of the others.
    {
        std::vector<std::unique_ptr<ServerChecksumRequest>> requests;
        for (int i = 0; i < files; ++i)
            requests.push_back(fs.requestServerChecksum(paths[size_t(i)]));
        fs.requestServerChecksum(paths[0]).reset();
        for (int i = files - 1; i >= 0; --i) {
            const std::optional<FileChecksum> checksum = requests[size_t(i)]->wait({});
            QVERIFY2(checksum, qPrintable(paths[size_t(i)]));
            QCOMPARE(checksum->hex, expected[size_t(i)]);
        }
        const std::optional<FileChecksum> missing = fs.requestServerChecksum(folder + u"/no such file"_s)->wait({});
        QCOMPARE(missing, std::nullopt);
    }

    // A named pipe nobody writes to holds sha256sum for good; a stop ends the wait.
    const QString fifo = folder + u"/never-written"_s;
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    std::stop_source stop;
    std::optional<FileChecksum> stuck = FileChecksum(FileChecksum::Algorithm::sha256, u"0"_s, false);
    const auto start = std::chrono::steady_clock::now();
    {
        std::jthread stopper([&stop](std::stop_token) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop.request_stop();
        });
        stuck = fs.serverChecksum(fifo, stop.get_token());
    }
    QCOMPARE(stuck, std::nullopt);
    // Nothing else would ever end it; the limit only keeps a fault from hanging the run.
    QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(60));
    // Whatever still reads the pipe on the server ends now.
    if (const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writer >= 0)
        ::close(writer);
    const std::optional<FileChecksum> after = fs.serverChecksum(paths[0], {});
    QVERIFY(after);
    QCOMPARE(after->hex, expected[0]);
}

} // namespace pemo::testing
