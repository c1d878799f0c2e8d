// The main window's title, subtitle, toolbar and the permissions it hands on.

#include <QtTest>

#include "Support/LanguageScope.hpp"
#include "Window/MainWindowRules.hpp"

using namespace pemo;
using pemo::testing::LanguageScope;
using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(pemo::WindowConnection)
Q_DECLARE_METATYPE(std::optional<pemo::Bookmark>)
Q_DECLARE_METATYPE(pemo::ToolbarState)
Q_DECLARE_METATYPE(std::optional<quint16>)

namespace {

Bookmark bookmark(const QString& name)
{
    Bookmark b{};
    b.name = name;
    b.host = u"files.example.org"_s;
    b.port = 2222;
    b.username = u"deploy"_s;
    b.kind = ProtocolKind::sftp;
    return b;
}

} // namespace

class MainWindowRulesTests : public QObject {
    Q_OBJECT

    const LanguageScope english{u"en-US"_s};

private Q_SLOTS:
    void titleAndSubtitleFollowTheBookmark_data()
    {
        QTest::addColumn<std::optional<Bookmark>>("bookmark");
        QTest::addColumn<WindowConnection>("connection");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        const std::optional<Bookmark> named = bookmark(u"Web"_s);
        QTest::newRow("no bookmark") << std::optional<Bookmark>() << WindowConnection::connected << u"ftp-pemo"_s
                                     << u"Not connected"_s;
        QTest::newRow("connecting") << named << WindowConnection::connecting << u"Web"_s << u"Connecting…"_s;
        QTest::newRow("connected") << named << WindowConnection::connected << u"Web"_s
                                   << u"deploy@files.example.org:2222 · SFTP (SSH)"_s;
        QTest::newRow("failed shows no kind") << named << WindowConnection::failed << u"Web"_s
                                              << u"deploy@files.example.org:2222"_s;
        QTest::newRow("disconnected, empty name")
            << std::optional(bookmark(u""_s)) << WindowConnection::disconnected << u"files.example.org"_s
            << u"deploy@files.example.org:2222"_s;
    }

    void titleAndSubtitleFollowTheBookmark()
    {
        QFETCH(std::optional<Bookmark>, bookmark);
        QFETCH(WindowConnection, connection);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QCOMPARE(MainWindowRules::title(bookmark), title);
        QCOMPARE(MainWindowRules::subtitle(bookmark, connection), subtitle);
    }

    void theGermanConnectingTextHasItsSpace()
    {
        const LanguageScope german(u"de-DE"_s);
        QCOMPARE(MainWindowRules::subtitle(bookmark(u"Web"_s), WindowConnection::connecting), u"Verbinde …"_s);
        QCOMPARE(MainWindowRules::subtitle(std::nullopt, WindowConnection::disconnected), u"Nicht verbunden"_s);
    }

    void theToolbarEnablesWhatCanRun_data()
    {
        QTest::addColumn<ToolbarState>("state");
        QTest::addColumn<QString>("enabled"); // one letter per button present, in order

        // Q upload download sync terminal local focus [disconnect]
        QTest::newRow("disconnected") << ToolbarState{} << u"Q----LF"_s;
        QTest::newRow("connecting with a local selection")
            << ToolbarState{WindowConnection::connecting, true, true} << u"Q----LF"_s;
        QTest::newRow("connected, nothing selected") << ToolbarState{WindowConnection::connected} << u"Q--STLFX"_s;
        QTest::newRow("connected, server items only")
            << ToolbarState{WindowConnection::connected, false, true} << u"Q-DSTLFX"_s;
        QTest::newRow("connected, both") << ToolbarState{WindowConnection::connected, true, true} << u"QUDSTLFX"_s;
        QTest::newRow("failed") << ToolbarState{WindowConnection::failed, true, true} << u"Q----LF"_s;
    }

    void theToolbarEnablesWhatCanRun()
    {
        QFETCH(ToolbarState, state);
        QFETCH(QString, enabled);
        const QString letters = u"QUDSTLFX"_s;
        QString shown;
        for (const ToolbarItem& item : MainWindowRules::toolbar(state))
            shown += item.enabled ? letters[int(item.button)] : u'-';
        QCOMPARE(shown, enabled);
    }

    void theToolbarShowsTheModesAndTheKeys()
    {
        const QList<ToolbarItem> plain = MainWindowRules::toolbar({});
        QCOMPARE(plain[5].symbol, u"rectangle.split.2x1"_s);
        QCOMPARE(plain[6].symbol, u"circle.dashed"_s);
        QCOMPARE(plain[0].tooltip, u"Quick Connect (Ctrl+K)"_s);
        QCOMPARE(plain[4].tooltip, u"Open SSH terminal to this server (Ctrl+Shift+T)"_s);
        const QList<ToolbarItem> modes = MainWindowRules::toolbar({.singlePaneMode = true, .focusMode = true});
        QCOMPARE(modes[5].symbol, u"rectangle"_s);
        QCOMPARE(modes[6].symbol, u"scope"_s);
    }

    void permissionsStartFromThePermissionBitsAndKeepTheSpecialOnes_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<std::optional<quint16>>("original");
        QTest::addColumn<quint16>("initial");
        QTest::addColumn<quint16>("chosen");
        QTest::addColumn<quint16>("applied");
        QTest::newRow("folder without permissions") << true << std::optional<quint16>() << quint16(0755)
                                                   << quint16(0750) << quint16(0750);
        QTest::newRow("no permissions") << false << std::optional<quint16>() << quint16(0644) << quint16(0600) << quint16(0600);
        QTest::newRow("setuid kept") << false << std::optional<quint16>(04755) << quint16(0755) << quint16(0750)
                                     << quint16(04750);
        QTest::newRow("sticky folder") << true << std::optional<quint16>(01777) << quint16(0777) << quint16(0775)
                                       << quint16(01775);
        QTest::newRow("file type bits dropped") << false << std::optional<quint16>(0100640) << quint16(0640) << quint16(0644)
                                                << quint16(0644);
    }

    void permissionsStartFromThePermissionBitsAndKeepTheSpecialOnes()
    {
        QFETCH(bool, folder);
        QFETCH(std::optional<quint16>, original);
        QFETCH(quint16, initial);
        QFETCH(quint16, chosen);
        QFETCH(quint16, applied);
        const FileItem item{u"run"_s, u"/srv/run"_s, folder, false, 1, {}, original};
        QCOMPARE(MainWindowRules::initialPermissions(item), initial);
        QCOMPARE(MainWindowRules::appliedPermissions(item, chosen), applied);
    }
};

QTEST_GUILESS_MAIN(MainWindowRulesTests)
#include "MainWindowRulesTests.moc"
