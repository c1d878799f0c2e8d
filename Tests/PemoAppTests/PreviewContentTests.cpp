// What the preview shows of a file: text (also UTF-8 cut at the limit in the middle of a
// character), images by their type, and nothing for binary data or text in another encoding.

#include <QtTest>

#include <QTemporaryDir>

#include "Panes/PreviewContent.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;
using Kind = PreviewContent::Content::Kind;

// Writes small files into a temporary folder, lets PreviewContent::read judge them, and compares
// the kind, name, size, truncation flag and text it returns. The data rows supply the bytes and
// the expected outcome; make turns them into a file whose path goes to read. The metatype
// declaration lets Kind travel through a QTest column and back out of QFETCH.
Q_DECLARE_METATYPE(pemo::PreviewContent::Content::Kind)

class PreviewContentTests : public QObject {
    Q_OBJECT

    QTemporaryDir folder;

    // The rows share one folder, so a name used twice overwrites the earlier file. QVERIFY cannot
    // stand here, since it returns without a value on failure; hence qFatal, also for a short
    // write.
    QString make(const QString& name, const QByteArray& data)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private Q_SLOTS:
    void filesAreShownByWhatTheyHold_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("truncated");

        QTest::newRow("text") << u"notes.txt"_s << QByteArray("one\r\ntwo\tthree\n") << Kind::text << false;
        QTest::newRow("text without a name it is known by") << u"README"_s << QByteArray("Grüße\n") << Kind::text << false;
        QTest::newRow("empty") << u"empty.txt"_s << QByteArray() << Kind::text << false;
        // The explicit length keeps the two zero bytes, at which a plain C string would end after
        // 6 bytes. The literal is split because E is a hex digit and would be read as part of
        // \x7f.
        QTest::newRow("binary") << u"data.bin"_s << QByteArray("\x7f" "ELF\x02\x01\x00\x00", 8) << Kind::none << false;
        QTest::newRow("Latin-1 text") << u"old.txt"_s << QByteArray("Gr\xfc\xdf" "e\n") << Kind::none << false;
        QTest::newRow("image") << u"photo.png"_s << QByteArray("\x89PNG\r\n\x1a\n", 8) << Kind::image << false;

        // "ü" is two bytes; the limit falls between them.
        QByteArray longText(PreviewContent::textLimit - 1, 'a');
        // The 'a's fill all but one byte up to the limit, so only the first byte of "ü" fits.
        longText += "\xc3\xbc and more";
        QTest::newRow("long text cut inside a character") << u"long.log"_s << longText << Kind::text << true;
    }

    void filesAreShownByWhatTheyHold()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, data);
        QFETCH(Kind, kind);
        QFETCH(bool, truncated);

        const PreviewContent::Content content = PreviewContent::read(make(name, data));
        QCOMPARE(content.kind, kind);
        QCOMPARE(content.name, name);
        // Size is that of the whole file, also when the text was cut.
        QCOMPARE(content.size, data.size());
        QCOMPARE(content.truncated, truncated);
        if (kind == Kind::text && !truncated)
            QCOMPARE(content.text, QString::fromUtf8(data));
        // The half character is dropped: neither a stray byte nor a replacement character may
        // follow the 'a's.
        if (truncated)
            QCOMPARE(content.text, QString(PreviewContent::textLimit - 1, u'a'));
    }

    void aMissingFileIsUnreadable()
    {
        const PreviewContent::Content content = PreviewContent::read(folder.filePath(u"gone.txt"_s));
        QCOMPARE(content.kind, Kind::unreadable);
        QVERIFY(!content.text.isEmpty());
    }
};

QTEST_GUILESS_MAIN(PreviewContentTests)
#include "PreviewContentTests.moc"
