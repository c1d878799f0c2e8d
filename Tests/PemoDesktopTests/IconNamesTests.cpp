#include <QtTest>

#include <QGuiApplication>

#include "IconNames.hpp"
#include "IconTheme.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

class IconNamesTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setUpIconTheme(); }

    // A name the theme does not have would draw as nothing or as the style's generic icon.
    void everySymbolIsInTheTheme()
    {
        QVERIFY2(QIcon::hasThemeIcon(u"folder"_s), "the Adwaita icon theme is not installed");
        for (const Icons::SymbolIcon& entry : Icons::symbolIcons()) {
            const QString symbol = QString::fromUtf16(entry.symbol);
            bool found = false;
            for (const QString& name : Icons::themeNames(symbol))
                found = found || QIcon::hasThemeIcon(name);
            QVERIFY2(found, qPrintable(symbol + u" → "_s + QString::fromUtf16(entry.themeName)));
            QVERIFY2(!Icons::themeIcon(symbol).pixmap(16, 16).isNull(), qPrintable(symbol));
        }
    }

    // A symbol drawn in a colour of our own is the theme's one-colour form where it has one:
    // a full-colour icon (Adwaita's computer, network-server) tinted is a filled square.
    void tintedSymbolsAreDrawnFromTheirSymbolicForms()
    {
        for (const Icons::SymbolIcon& entry : Icons::symbolIcons()) {
            const QString symbol = QString::fromUtf16(entry.symbol);
            const QString symbolic = QString::fromUtf16(entry.themeName) + u"-symbolic"_s;
            if (QIcon::hasThemeIcon(symbolic))
                QCOMPARE(Icons::tintableSymbolIcon(symbol).name(), symbolic);
            QVERIFY2(!Icons::tintableSymbolIcon(symbol).pixmap(16, 16).isNull(), qPrintable(symbol));
        }
    }

    void unknownSymbol()
    {
        QVERIFY(Icons::themeNames(u"no.such.symbol"_s).isEmpty());
        QVERIFY(Icons::themeIcon(u"no.such.symbol"_s).isNull());
        QCOMPARE(Icons::standardIcon(u"no.such.symbol"_s), Icons::StandardIcon::none);
    }

    void contentTypes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("first");
        QTest::newRow("folder") << u"inode/directory"_s << u"folder"_s;
        QTest::newRow("image") << u"image/png"_s << u"image-png"_s;
        QTest::newRow("no type") << u"application/octet-stream"_s << u"application-octet-stream"_s;
        QTest::newRow("unknown name") << u"x-nothing/at-all"_s << u"text-x-generic"_s;
    }

    void contentTypes()
    {
        QFETCH(QString, type);
        QFETCH(QString, first);
        QCOMPARE(Icons::contentTypeThemeNames(type).front(), first);
        QVERIFY(!Icons::contentTypeIcon(type).pixmap(16, 16).isNull());
    }

    // Without a theme the rows still get our own folder and file pictures.
    void bundledPictures()
    {
        const QString theme = QIcon::themeName();
        const QString fallback = QIcon::fallbackThemeName();
        QIcon::setThemeName(u"no-such-theme"_s);
        QIcon::setFallbackThemeName(u"no-such-theme"_s);
        const QStringList searchPaths = QIcon::themeSearchPaths();
        QIcon::setThemeSearchPaths({});
        const QIcon folder = Icons::contentTypeIcon(u"inode/x-test-folder"_s);
        QIcon::setThemeSearchPaths(searchPaths);
        QIcon::setThemeName(theme);
        QIcon::setFallbackThemeName(fallback);

        QVERIFY(!folder.isNull()); // the file picture: the type names no folder
        QCOMPARE(folder.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(32, 32)}));
        QCOMPARE(Icons::contentTypeStandardIcon(u"inode/directory"_s), Icons::StandardIcon::folder);
    }
};

QTEST_MAIN(IconNamesTests)
#include "IconNamesTests.moc"
