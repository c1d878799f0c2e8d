// An FTPS bookmark of the real test vsftpd, whose certificate is self-signed, in the real main
// window on a screen of 1024 × 700, in German and in English: the failure says that the
// certificate is not trusted and names the bookmark's switch that accepts it, whole and in the
// window's language; with the switch on, Try Again connects. Screenshots go to windows/.

#include <QtTest>

#include <QLabel>
#include <QPushButton>

#include "Bookmarks/BookmarkEditorModel.hpp"
#include "L10n.hpp"
#include "Panes/FilePane.hpp"
#include "Panes/PaneTexts.hpp"
#include "Parts/WindowSettings.hpp"
#include "Seams/ConnectionOpener.hpp"
#include "Session/SessionModel.hpp"
#include "State/AppState.hpp"
#include "Support/FTPServers.hpp"
#include "Support/SessionTestSupport.hpp"
#include "Support/WindowTestCase.hpp"
#include "Support/WindowTestSupport.hpp"
#include "Window/MainWindow.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

constexpr int waitMs = 30000;

class CertificateWindowTests : public testing::WindowTestCase {
    Q_OBJECT

    std::optional<testing::FtpServer> server;

private Q_SLOTS:
    void init()
    {
        WindowSettings::shared().clear();
        start(std::make_shared<InMemorySecretStore>(),
              [](AppState::Services& services) { services.opener = std::make_shared<FactoryOpener>(); });
        server = testing::requireFtpServer(u"vsftpd"_s);
    }

    void theUntrustedCertificateIsSaidWithTheSwitchThatAcceptsIt()
    {
        if (!server)
            return;
        Bookmark office = testing::bookmarkOf(ProtocolKind::ftps, AuthMethod::password, server->user, server->host);
        office.name = u"Office"_s;
        office.port = server->port;
        testing::run(app->save(office, server->password));
        const auto window = testing::shownWindow(app);
        window->resize(1024, 700);
        window->session().connect(office);
        QTRY_COMPARE_WITH_TIMEOUT(window->session().status().kind, SessionModel::Status::Kind::failed, waitMs);

        const QString switchTitle = BookmarkEditorLabels::current().certificate;
        QLabel* description = window->remotePane()->panel()->descriptionLabel();
        QTRY_VERIFY_WITH_TIMEOUT(description->isVisible(), waitMs);
        const QString text = description->text();
        QVERIFY2(text.contains(L(u"Zertifikat des Servers ist nicht vertrauenswürdig"_s,
                                 u"server’s certificate is not trusted"_s))
                     && text.contains(switchTitle) && !text.contains(u"SSL"_s) && !text.contains(u'…'),
                 qPrintable(text));
        // Whole: wrapped between words, every line in view.
        QVERIFY2(description->height() >= description->heightForWidth(description->width()),
                 qPrintable(u"%1 high, %2 needed"_s.arg(description->height())
                                .arg(description->heightForWidth(description->width()))));
        const QRect inPane(description->mapTo(window->remotePane(), QPoint()), description->size());
        QVERIFY(window->remotePane()->rect().contains(inPane));
        const auto tryAgain = [&window]() -> QPushButton* {
            for (QPushButton* button : window->remotePane()->panel()->buttons())
                if (button->text() == PaneTexts::buttonTitle(PaneTexts::RemotePanel::Button::tryAgain))
                    return button;
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(tryAgain() && tryAgain()->isVisible(), waitMs);
        testing::saveGrab(window.get(), u"certificate-untrusted-"_s + toRaw(L10n::current()));

        // What the text says to do accepts the certificate.
        office.allowInvalidCertificate = true;
        testing::run(app->save(office, std::nullopt));
        QTRY_VERIFY_WITH_TIMEOUT(tryAgain() && tryAgain()->isVisible(), waitMs);
        QTest::mouseClick(tryAgain(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(window->session().status(), SessionModel::Status::connected(), waitMs);
    }
};

QTEST_MAIN(CertificateWindowTests)
#include "CertificateWindowTests.moc"
