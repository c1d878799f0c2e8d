// The main window's title, subtitle and toolbar, and the encryption badge's verdict by the window's
// state, its bookmark and its open connection, with the titles, symbols, colours and tooltips in
// both languages.

#include <QtTest>

#include "Bookmarks/BookmarkTitle.hpp"
#include "L10n.hpp"
#include "Support/AppTestSupport.hpp"
#include "Support/LanguageScope.hpp"
#include "Window/MainWindowRules.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

// Checks the main window's rules as plain functions from values to texts, symbols and verdicts,
// without creating a widget. The table tests come as pairs: a _data slot fills the rows, Qt Test
// calls the slot of the same name once per row, and QFETCH reads the columns back by name. The
// cells travel in QVariant, which is why these types are declared as metatypes. Tests with literal
// English or German window texts pin the language with a LanguageScope, while the badge table
// builds its expected texts with L.
Q_DECLARE_METATYPE(pemo::WindowConnection)
Q_DECLARE_METATYPE(std::optional<pemo::Bookmark>)
Q_DECLARE_METATYPE(pemo::ToolbarState)
Q_DECLARE_METATYPE(SessionModel::Status::Kind)
Q_DECLARE_METATYPE(ProtocolKind)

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

private Q_SLOTS:
    // The first row pairs a missing bookmark with an open connection to show which one decides:
    // the answer is "Not connected" all the same. The last row has an empty name, so the title
    // falls back to the host.
    void titleAndSubtitleFollowTheBookmark_data()
    {
        QTest::addColumn<std::optional<Bookmark>>("bookmark");
        QTest::addColumn<WindowConnection>("connection");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        // Declared as an optional because Qt Test checks each streamed value against the column's
        // exact type; a bare Bookmark would not match.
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
        // The expected subtitles are English literals, so the language must be set before the
        // rules run, whatever the machine's own is.
        const LanguageScope english{u"en-US"_s};
        QCOMPARE(bookmarkTitle(bookmark), title);
        QCOMPARE(MainWindowRules::subtitle(bookmark, connection), subtitle);
    }

    // German puts a space before the ellipsis, "Verbinde …", where the English text in the table
    // above has none.
    void theGermanConnectingTextHasItsSpace()
    {
        const LanguageScope german(u"de-DE"_s);
        QCOMPARE(MainWindowRules::subtitle(bookmark(u"Web"_s), WindowConnection::connecting), u"Verbinde …"_s);
        QCOMPARE(MainWindowRules::subtitle(std::nullopt, WindowConnection::disconnected), u"Nicht verbunden"_s);
    }

    // A disabled button leaves "-" and an absent one leaves nothing, so "Q----LF" stands for seven
    // buttons and "Q--STLFX" for eight. ToolbarState takes the connection, the local selection and
    // the server selection in that order: {connected, false, true} enables download but not
    // upload. Selections count for nothing unless the window is connected.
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
        // Indexed by the button's enum value, not by its place in the toolbar, so a reordered
        // toolbar yields a different string. The letters must keep the order of the enum.
        const QString letters = u"QUDSTLFX"_s;
        QString shown;
        for (const ToolbarItem& item : MainWindowRules::toolbar(state))
            shown += item.enabled ? letters[int(item.button)] : u'-';
        QCOMPARE(shown, enabled);
    }

    // The positions are those of the letter string: 0 is Q, 4 is T, 5 is L and 6 is F. The
    // terminal button is disabled in the default state but still carries its tooltip.
    void theToolbarShowsTheModesAndTheKeys()
    {
        const LanguageScope english{u"en-US"_s};
        const QList<ToolbarItem> plain = MainWindowRules::toolbar({});
        QCOMPARE(plain[5].symbol, u"rectangle.split.2x1"_s);
        QCOMPARE(plain[6].symbol, u"circle.dashed"_s);
        QCOMPARE(plain[0].tooltip, u"Quick Connect (Ctrl+K)"_s);
        QCOMPARE(plain[4].tooltip, u"Open SSH terminal to this server (Ctrl+Shift+T)"_s);
        const QList<ToolbarItem> modes = MainWindowRules::toolbar({.singlePaneMode = true, .focusMode = true});
        QCOMPARE(modes[5].symbol, u"rectangle"_s);
        QCOMPARE(modes[6].symbol, u"scope"_s);
    }

    // Three sources answer in turn. A state other than connected gives no badge, even with an
    // encrypted connection at hand; then the open connection's own answer counts; without one, the
    // bookmark's kind and its plain HTTP flag decide. The last three rows let connection and
    // bookmark disagree, and the connection wins.
    void theBadgeSaysWhetherTheConnectionIsEncrypted_data()
    {
        QTest::addColumn<SessionModel::Status::Kind>("status");
        QTest::addColumn<ProtocolKind>("kind");
        QTest::addColumn<bool>("plainHTTP");
        QTest::addColumn<int>("connection"); // -1 none, 0 plain, 1 encrypted
        QTest::addColumn<int>("verdict");    // -1 no badge, 0 not encrypted, 1 encrypted
        using K = SessionModel::Status::Kind;
        using P = ProtocolKind;
        QTest::newRow("connecting") << K::connecting << P::sftp << false << -1 << -1;
        QTest::newRow("failed") << K::failed << P::ftp << false << -1 << -1;
        QTest::newRow("disconnected") << K::disconnected << P::sftp << false << 1 << -1;
        QTest::newRow("sftp without connection") << K::connected << P::sftp << false << -1 << 1;
        QTest::newRow("ftp without connection") << K::connected << P::ftp << false << -1 << 0;
        QTest::newRow("ftps without connection") << K::connected << P::ftps << false << -1 << 1;
        QTest::newRow("s3 over plain http") << K::connected << P::s3 << true << -1 << 0;
        QTest::newRow("webdav over https") << K::connected << P::webdav << false << -1 << 1;
        QTest::newRow("a plain connection of an sftp bookmark") << K::connected << P::sftp << false << 0 << 0;
        QTest::newRow("an encrypted connection of an ftp bookmark") << K::connected << P::ftp << false << 1 << 1;
        QTest::newRow("an encrypted connection, plain http set") << K::connected << P::s3 << true << 1 << 1;
    }

    void theBadgeSaysWhetherTheConnectionIsEncrypted()
    {
        QFETCH(SessionModel::Status::Kind, status);
        QFETCH(ProtocolKind, kind);
        QFETCH(bool, plainHTTP);
        QFETCH(int, connection);
        QFETCH(int, verdict);
        Bookmark bookmark = bookmarkOf(kind, AuthMethod::password, u"user"_s);
        bookmark.plainHTTP = plainHTTP;
        std::optional<RecordingBackend> backend;
        // With -1 the optional stays empty and the rule gets a null pointer, which stands for no
        // open connection.
        if (connection >= 0)
            backend.emplace(connection == 1);
        const auto shown = MainWindowRules::encryptionVerdict({status, {}}, bookmark, backend ? &*backend : nullptr);
        // Presence is compared first, so the early return below is reached only by rows that
        // expect no badge.
        QCOMPARE(shown.has_value(), verdict >= 0);
        if (!shown)
            return;
        QCOMPARE(shown->encrypted, verdict == 1);
        if (verdict == 1) {
            QCOMPARE(shown->title, L(u"Verschlüsselt"_s, u"Encrypted"_s));
            QCOMPARE(shown->symbol, u"lock.fill"_s);
            QCOMPARE(shown->tint, Tint::green);
            // The name in parentheses comes from the bookmark's kind, also where the connection
            // overrules it: the encrypted connection of an ftp bookmark still expects the ftp
            // name.
            QCOMPARE(shown->tooltip, L(u"Daten und Zugangsdaten werden verschlüsselt übertragen ("_s,
                                       u"Data and credentials are transferred encrypted ("_s)
                                         + displayName(kind) + u")."_s);
        } else {
            QCOMPARE(shown->title, L(u"Unverschlüsselt"_s, u"Not encrypted"_s));
            QCOMPARE(shown->symbol, u"lock.open.trianglebadge.exclamationmark"_s);
            QCOMPARE(shown->tint, Tint::red);
            // The warning names no protocol, so ftp and S3 over plain HTTP share one text.
            QCOMPARE(shown->tooltip, L(u"Achtung: Diese Verbindung überträgt alles im Klartext."_s,
                                       u"Warning: this connection sends everything in clear text."_s));
        }
    }

    void noBookmarkNoBadge()
    {
        QVERIFY(!MainWindowRules::encryptionVerdict(SessionModel::Status::connected(), std::nullopt, nullptr));
    }

    // The display name "SFTP (SSH)" brings its own parentheses, so the tooltip closes with two.
    // Checking just the ending keeps the test independent of the language.
    void theSftpNameKeepsItsParenthesesInsideTheTooltip()
    {
        const auto shown = MainWindowRules::encryptionVerdict(SessionModel::Status::connected(),
                                             bookmarkOf(ProtocolKind::sftp, AuthMethod::password, u"u"_s), nullptr);
        QVERIFY(shown->tooltip.endsWith(u"(SFTP (SSH))."_s));
    }
};

// A QCoreApplication is enough here, as the rules return values and draw nothing. The .moc include
// has to follow because the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(MainWindowRulesTests)
#include "MainWindowRulesTests.moc"
