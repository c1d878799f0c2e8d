// The text styles: one scale from the smallest caption to the title, each style the base
// font at its size and otherwise unchanged.

#include <QtTest>

#include <QApplication>

#include "Parts/FormParts.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

// The explicit-base tests pass their own font, so only the last test depends on the application's
// font, which it sets itself.
class TextStyleTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theScaleRisesFromTheSmallestCaptionToTheTitle()
    {
        using enum TextStyle;
        const QList<TextStyle> scale{caption2, caption, smallControl, callout, body, headline,
                                     heading, title3, panelTitle, title2, searchField, title};
        const QFont base(u"Sans"_s, 12);
        // Each style is compared with the one before it, so two equal sizes fail too; the message
        // gives the index of the style that should be larger.
        for (qsizetype i = 1; i < scale.size(); ++i)
            QVERIFY2(textPoints(scale[i - 1], base) < textPoints(scale[i], base), qPrintable(QString::number(i)));
        QCOMPARE(textPoints(body, base), 12.0);
    }

    void aStyleChangesOnlyTheSizeOfItsBase_data()
    {
        QTest::addColumn<TextStyle>("style");
        QTest::addColumn<qreal>("points");
        // Sizes are proportional to the base: from 20 points, 17 is 0.85 of it and 27 is 1.35.
        QTest::newRow("caption") << TextStyle::caption << 17.0;
        QTest::newRow("title 2") << TextStyle::title2 << 27.0;
    }

    void aStyleChangesOnlyTheSizeOfItsBase()
    {
        QFETCH(TextStyle, style);
        QFETCH(qreal, points);
        QFont base(u"Monospace"_s, 20);
        // A new font is neither bold nor italic, so a style that built its font afresh would lose
        // both and fail below.
        base.setBold(true);
        base.setItalic(true);
        const QFont font = textFont(style, base);
        QCOMPARE(font.pointSizeF(), points);
        QCOMPARE(font.family(), base.family());
        QVERIFY(font.bold());
        QVERIFY(font.italic());
    }

    void withoutABaseTheApplicationsFontIsScaled()
    {
        // This changes the font for the whole process and is not undone. Title is then 1.6 times
        // 10, which gives 16.
        QApplication::setFont(QFont(u"Sans"_s, 10));
        QCOMPARE(textPoints(TextStyle::title), 16.0);
        QCOMPARE(textFont(TextStyle::caption).pointSizeF(), captionFont().pointSizeF());
        QCOMPARE(captionMonospaceFont().pointSizeF(), captionFont().pointSizeF());
    }
};

QTEST_MAIN(TextStyleTests)
#include "TextStyleTests.moc"
