// The rule for local paths built from outside names, against a temporary folder.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>

#include "L10n.hpp"
#include "LocalPaths.hpp"
#include "PemoError.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;

namespace {

// The same visible name in two encodings: one code point for é here, a plain e followed by a
// combining accent in the next constant. QString compares code units, so the two are unequal, and
// foldersKeepTheirExistingSpelling can tell which one came back.
const QString composed = u"Caf\u00E9"_s;
const QString decomposed = u"Cafe\u0301"_s;

// The outcome a row expects: none means the path is accepted, and each other value picks the
// refusal text that reason() builds.
enum class Refusal { none, outside, tooLong, link, invalidFolder };

} // namespace

Q_DECLARE_METATYPE(Refusal)

class LocalPathsTests : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_root;

    // Builds the exact text expected inside the error, in German or English as L() chooses. The
    // link text names folder + "/link", so it only suits the link that initTestCase creates under
    // that name.
    QString reason(Refusal refusal, const QString& folder) const
    {
        switch (refusal) {
        case Refusal::outside:
            return L(u"Liegt außerhalb von „"_s + folder + u"“"_s, u"Lies outside of “"_s + folder + u"”"_s);
        case Refusal::tooLong:
            return L(u"Der Name ist länger als 255 Byte"_s, u"The name is longer than 255 bytes"_s);
        case Refusal::link:
            return L(u"Führt über die Verknüpfung „"_s + folder + u"/link“ aus „"_s + folder + u"“ hinaus"_s,
                     u"Leads out of “"_s + folder + u"” through the link “"_s + folder + u"/link”"_s);
        case Refusal::invalidFolder:
            return L(u"Kein gültiger lokaler Pfad"_s, u"Not a valid local path"_s);
        case Refusal::none:
            break;
        }
        return {};
    }

private Q_SLOTS:
    // Lays out what the rows rely on: "root" with real folders, "elsewhere" beside it, a link
    // inside root that leads to elsewhere, and "chosen", a link that leads to root itself.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_root = m_dir.filePath(u"root"_s);
        QVERIFY(QDir().mkpath(m_root + u"/real/inner"_s));
        QVERIFY(QDir().mkpath(m_dir.filePath(u"elsewhere"_s)));
        QVERIFY(QFile::link(m_dir.filePath(u"elsewhere"_s), m_root + u"/link"_s));
        QVERIFY(QFile::link(m_root, m_dir.filePath(u"chosen"_s)));
    }

    void pathsStayBelowTheFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("relative");
        QTest::addColumn<Refusal>("refusal");
        const QString longest(255, u'n');
        // 128 two-byte letters: 128 characters, 256 bytes.
        const QString tooLongInBytes(128, QChar(0x00E4));
        QTest::newRow("a file") << u"root"_s << u"a.txt"_s << Refusal::none;
        QTest::newRow("below existing folders") << u"root"_s << u"real/inner/a.txt"_s << Refusal::none;
        QTest::newRow("below missing folders") << u"root"_s << u"new/deeper/a.txt"_s << Refusal::none;
        QTest::newRow("a name of 255 bytes") << u"root"_s << longest << Refusal::none;
        QTest::newRow("the folder itself a link") << u"chosen"_s << u"real/a.txt"_s << Refusal::none;
        QTest::newRow("the parent") << u"root"_s << u"../x"_s << Refusal::outside;
        // The first ".." cancels "real", the second climbs above root, so a check of only the
        // first component would miss it.
        QTest::newRow("climbing back out") << u"root"_s << u"real/../../x"_s << Refusal::outside;
        QTest::newRow("the folder itself") << u"root"_s << u"."_s << Refusal::outside;
        QTest::newRow("empty") << u"root"_s << QString() << Refusal::outside;
        QTest::newRow("an empty component") << u"root"_s << u"real//x"_s << Refusal::outside;
        QTest::newRow("absolute") << u"root"_s << u"/etc/passwd"_s << Refusal::outside;
        QTest::newRow("a name of 256 bytes") << u"root"_s << longest + u'n' << Refusal::tooLong;
        // Only 129 characters with the "/x", but the folder name alone takes 256 bytes in UTF-8.
        // The limit therefore counts bytes, and it holds for folder names as well as for the last
        // one.
        QTest::newRow("a folder name of 256 bytes") << u"root"_s << tooLongInBytes + u"/x"_s << Refusal::tooLong;
        QTest::newRow("through a link") << u"root"_s << u"link/x"_s << Refusal::link;
        // A link is refused only when the path goes through it. As the last component it is merely
        // a name inside root.
        QTest::newRow("a link as the last component") << u"root"_s << u"link"_s << Refusal::none;
        QTest::newRow("a relative folder") << u"relative"_s << u"x"_s << Refusal::invalidFolder;
        QTest::newRow("a folder with ..") << u"dotted"_s << u"x"_s << Refusal::invalidFolder;
    }
    void pathsStayBelowTheFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, relative);
        QFETCH(Refusal, refusal);
        // "relative" and "dotted" are markers, not folders on disk. The dotted base, root +
        // "/real/..", leads back to root but is refused because of its spelling.
        const QString base = folder == u"relative"_s ? u"root"_s
                             : folder == u"dotted"_s ? m_root + u"/real/.."_s
                                                     : m_dir.filePath(folder);
        const QString path = base + u'/' + relative;
        try {
            // An accepted path comes back as plain base + "/" + relative. If the call returns
            // although a refusal was expected, the next comparison fails; if it throws, control
            // goes to the handler, which compares the whole error.
            QCOMPARE(localPathBelow(base, relative), path);
            QCOMPARE(refusal, Refusal::none);
        } catch (const PemoError& error) {
            QVERIFY2(refusal != Refusal::none, qPrintable(error.fullMessage()));
            QCOMPARE(error, PemoError::localFile(shownPath(path), reason(refusal, base)));
        }
    }

    void longNamesAreShownShortened()
    {
        // 1 << 20 is 1,048,576 characters, far beyond the 255 bytes allowed. The error must still
        // carry fewer than 200 characters of path, beginning with the start of the real one.
        const QString name = QString(1 << 20, u'x');
        try {
            requireLocalName(name, u"/srv/"_s + name);
            QFAIL("a 1 MiB name was accepted");
        } catch (const PemoError& error) {
            QCOMPARE(error.kind(), PemoError::Kind::localFile);
            QVERIFY(error.payload().startsWith(u"/srv/xxxxx"_s));
            QVERIFY(error.payload().size() < 200);
        }
    }

    void foldersKeepTheirExistingSpelling_data()
    {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("expected");
        QTest::newRow("decomposed here, composed asked") << decomposed << composed << decomposed;
        QTest::newRow("composed here, decomposed asked") << composed << decomposed << composed;
        QTest::newRow("spelled alike") << composed << composed << composed;
        QTest::newRow("nothing alike") << u"Other"_s << composed << composed;
        // "cafe" and "Cafe" differ by more than the encoding of an accent, so the existing folder
        // is not taken and the asked name returns unchanged.
        QTest::newRow("letter case is another name") << u"cafe"_s << u"Cafe"_s << u"Cafe"_s;
    }
    void foldersKeepTheirExistingSpelling()
    {
        QFETCH(QString, existing);
        QFETCH(QString, asked);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(existing));
        QCOMPARE(existingSpelling(dir.path(), asked), expected);
        // A parent folder that does not exist offers no spelling to adopt, so the asked name comes
        // back as it is and nothing is thrown.
        QCOMPARE(existingSpelling(dir.filePath(u"missing"_s), asked), asked);
    }
};

QTEST_GUILESS_MAIN(LocalPathsTests)
#include "LocalPathsTests.moc"
