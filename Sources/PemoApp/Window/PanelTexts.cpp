/*
 * Supplies the bottom panel's and banner's texts and decides what the encryption badge says. The
 * texts are looked up on each call and not stored; the verdict depends only on the three
 * arguments, so it has to be asked for again when the status, bookmark or connection changes.
 */
#include "Window/PanelTexts.hpp"

#include "L10n.hpp"
#include "RemoteFileSystem.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace PanelTexts {

QString tabTitle(SessionModel::BottomTab tab)
{
    // Any tab other than the log is titled as the queue.
    return tab == SessionModel::BottomTab::log ? L(u"Protokoll"_s, u"Log"_s) : L(u"Warteschlange"_s, u"Queue"_s);
}

QString panelTitle() { return L(u"Warteschlange und Protokoll"_s, u"Queue and log"_s); }
QString exportTitle() { return L(u"Exportieren …"_s, u"Export…"_s); }
QString clearTitle() { return L(u"Leeren"_s, u"Clear"_s); }
QString hideTitle() { return L(u"Bereich ausblenden"_s, u"Hide panel"_s); }
QString cancelTitle() { return L(u"Abbrechen"_s, u"Cancel"_s); }

} // namespace PanelTexts

std::optional<EncryptionVerdict> encryptionVerdict(const SessionModel::Status& status,
                                                   const std::optional<Bookmark>& bookmark,
                                                   const RemoteFileSystem* connection)
{
    // Past this point the bookmark is known to exist, which the code below relies on.
    if (status.kind != SessionModel::Status::Kind::connected || !bookmark)
        return std::nullopt;
    // connection may be null; only then is the bookmark asked. An open connection that reports no
    // encryption gives the red verdict even if the bookmark's rule says encrypted.
    if (connection ? connection->isEncrypted() : bookmark->isEncrypted())
        return EncryptionVerdict{true, L(u"Verschlüsselt"_s, u"Encrypted"_s), u"lock.fill"_s, Tint::green,
                                 L(u"Daten und Zugangsdaten werden verschlüsselt übertragen (%1)."_s,
                                   u"Data and credentials are transferred encrypted (%1)."_s)
                                     .arg(displayName(bookmark->kind))};
    return EncryptionVerdict{false, L(u"Unverschlüsselt"_s, u"Not encrypted"_s),
                             u"lock.open.trianglebadge.exclamationmark"_s, Tint::red,
                             L(u"Achtung: Diese Verbindung überträgt alles im Klartext."_s,
                               u"Warning: this connection sends everything in clear text."_s)};
}

} // namespace pemo
