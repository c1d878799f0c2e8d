/*
 * Checks createNewFile against a fresh temporary folder for each row. The row decides what already
 * carries the name "new.part"; the call is then made under a known umask, and its descriptor and
 * errno are judged together with what lies in the folder afterwards. Refused rows end early, while
 * the successful row goes on to write through the descriptor and to check mode and link count.
 */
#include <QtTest>

#include <QTemporaryDir>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "Posix/NewFile.hpp"
#include "Support/TestFiles.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

// A new file is made only where nothing carries its name yet, and nothing already there is
// opened, emptied or followed.
class NewFileTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void makesOnlyNewFiles_data()
    {
        QTest::addColumn<QString>("existing"); // what carries the name beforehand
        QTest::addColumn<int>("error"); // 0: made
        QTest::newRow("nothing") << u""_s << 0;
        QTest::newRow("a file") << u"file"_s << EEXIST;
        QTest::newRow("a link to nowhere") << u"dangling link"_s << EEXIST;
        QTest::newRow("a folder") << u"folder"_s << EEXIST;
        QTest::newRow("no folder to make it in") << u"no folder"_s << ENOENT;
    }
    void makesOnlyNewFiles()
    {
        QFETCH(QString, existing);
        QFETCH(int, error);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString path = dir.filePath(u"new.part"_s);
        const QString target = dir.filePath(u"target"_s);
        if (existing == u"file"_s)
            QVERIFY(testing::writeFile(path, "kept"));
        else if (existing == u"dangling link"_s)
            QVERIFY(QFile::link(target, path));
        else if (existing == u"folder"_s)
            QVERIFY(QDir(dir.path()).mkdir(u"new.part"_s));
        else if (existing == u"no folder"_s)
            path = dir.filePath(u"gone/new.part"_s);

        // Fixes the mask so the resulting mode is predictable: 0666 without the bits of 027 gives
        // 0640, the value compared below.
        const mode_t mask = ::umask(027);
        errno = 0;
        const UniqueFd fd = createNewFile(QFile::encodeName(path), 0666);
        // Saved at once, because later calls may overwrite errno.
        const int failure = errno;
        ::umask(mask);

        if (error != 0) {
            QVERIFY(!fd);
            QCOMPARE(failure, error);
            if (existing == u"file"_s)
                QCOMPARE(testing::readFile(path), QByteArray("kept"));
            // A dangling link that was followed would have created its target.
            QVERIFY(!QFile::exists(target));
            // QDir::System makes the dangling link count as an entry.
            QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(),
                     existing == u"no folder"_s ? 0 : 1);
            return;
        }
        QVERIFY(fd);
        QCOMPARE(::write(fd.get(), "abc", 3), 3);
        QCOMPARE(testing::readFile(path), QByteArray("abc"));
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0640));
        QCOMPARE(status.st_nlink, nlink_t(1));
    }
};

QTEST_GUILESS_MAIN(NewFileTests)
#include "NewFileTests.moc"
