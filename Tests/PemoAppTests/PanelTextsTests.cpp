// The encryption badge's verdict by the window's state, its bookmark and its open connection,
// with the titles, symbols, colours and tooltips in both languages.

#include <QtTest>

#include "Support/AppTestSupport.hpp"
#include "L10n.hpp"
#include "Window/PanelTexts.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

// Both enums are columns of the test table below, and QVariant can carry them there once they are
// declared as metatypes.
Q_DECLARE_METATYPE(SessionModel::Status::Kind)
Q_DECLARE_METATYPE(ProtocolKind)

class PanelTextsTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theBadgeSaysWhetherTheConnectionIsEncrypted_data()
    {
        QTest::addColumn<SessionModel::Status::Kind>("status");
        QTest::addColumn<ProtocolKind>("kind");
        QTest::addColumn<bool>("plainHTTP");
        // An int rather than a bool, as no connection is a case of its own: it makes the bookmark
        // decide instead.
        QTest::addColumn<int>("connection"); // -1 none, 0 plain, 1 encrypted
        QTest::addColumn<int>("verdict");    // -1 no badge, 0 not encrypted, 1 encrypted
        using K = SessionModel::Status::Kind;
        using P = ProtocolKind;
        QTest::newRow("connecting") << K::connecting << P::sftp << false << -1 << -1;
        QTest::newRow("failed") << K::failed << P::ftp << false << -1 << -1;
        // The status goes first: even an open encrypted connection gives no badge unless the
        // window is connected.
        QTest::newRow("disconnected") << K::disconnected << P::sftp << false << 1 << -1;
        QTest::newRow("sftp without connection") << K::connected << P::sftp << false << -1 << 1;
        // With no connection to ask, the protocol of the bookmark decides: ftp counts as not
        // encrypted, sftp and ftps as encrypted.
        QTest::newRow("ftp without connection") << K::connected << P::ftp << false << -1 << 0;
        QTest::newRow("ftps without connection") << K::connected << P::ftps << false << -1 << 1;
        // For a protocol that runs over HTTP the bookmark's plainHTTP flag decides. It is set here
        // and gives not encrypted; in the webdav row it is off and gives encrypted.
        QTest::newRow("s3 over plain http") << K::connected << P::s3 << true << -1 << 0;
        QTest::newRow("webdav over https") << K::connected << P::webdav << false << -1 << 1;
        // From here on the connection disagrees with what the bookmark suggests, and the
        // connection wins. An sftp bookmark alone would give 1, but the plain connection makes it
        // 0.
        QTest::newRow("a plain connection of an sftp bookmark") << K::connected << P::sftp << false << 0 << 0;
        QTest::newRow("an encrypted connection of an ftp bookmark") << K::connected << P::ftp << false << 1 << 1;
        // The flag alone would give 0, as in the s3 row without a connection; the encrypted
        // connection turns it into 1.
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
        // Stays empty for -1, which becomes a null pointer in the call. Declared at function level
        // so that the backend lives as long as the pointer handed over.
        std::optional<RecordingBackend> backend;
        if (connection >= 0)
            backend.emplace(connection == 1);
        const auto shown = encryptionVerdict({status, {}}, bookmark, backend ? &*backend : nullptr);
        // Compares presence before anything is dereferenced. Rows without a badge end at the
        // return below, since they have no title or colour to check.
        QCOMPARE(shown.has_value(), verdict >= 0);
        if (!shown)
            return;
        QCOMPARE(shown->encrypted, verdict == 1);
        if (verdict == 1) {
            QCOMPARE(shown->title, L(u"Verschlüsselt"_s, u"Encrypted"_s));
            QCOMPARE(shown->symbol, u"lock.fill"_s);
            QCOMPARE(shown->tint, Tint::green);
            // The protocol's display name comes from the bookmark's kind, even where the
            // connection decided the verdict: the encrypted connection of an ftp bookmark still
            // names ftp's display name.
            QCOMPARE(shown->tooltip, L(u"Daten und Zugangsdaten werden verschlüsselt übertragen ("_s,
                                       u"Data and credentials are transferred encrypted ("_s)
                                         + displayName(kind) + u")."_s);
        } else {
            QCOMPARE(shown->title, L(u"Unverschlüsselt"_s, u"Not encrypted"_s));
            QCOMPARE(shown->symbol, u"lock.open.trianglebadge.exclamationmark"_s);
            QCOMPARE(shown->tint, Tint::red);
            // The warning names no protocol, so its text is the same for each row that ends here.
            QCOMPARE(shown->tooltip, L(u"Achtung: Diese Verbindung überträgt alles im Klartext."_s,
                                       u"Warning: this connection sends everything in clear text."_s));
        }
    }

    void noBookmarkNoBadge()
    {
        // Connected on purpose, so that the missing bookmark is the sole reason for having no
        // badge.
        QVERIFY(!encryptionVerdict(SessionModel::Status::connected(), std::nullopt, nullptr));
    }

    void theSftpNameKeepsItsParenthesesInsideTheTooltip()
    {
        const auto shown = encryptionVerdict(SessionModel::Status::connected(),
                                             bookmarkOf(ProtocolKind::sftp, AuthMethod::password, u"u"_s), nullptr);
        // The display name brings its own parentheses, SFTP (SSH), and the tooltip wraps it in
        // another pair, so two closing ones stand before the full stop.
        QVERIFY(shown->tooltip.endsWith(u"(SFTP (SSH))."_s));
    }
};

QTEST_MAIN(PanelTextsTests)
#include "PanelTextsTests.moc"
