/*
 * Turns what is typed into quick connect into a bookmark to open. The model keeps the query and
 * the selected id but no result list: each question about results or the address row is worked out
 * again from m_query and the lists AppState holds at that moment. setQuery moves the selection to
 * the first hit, and connectTarget finally weighs selection, typed address and hits against each
 * other. Only that last step hands a typed address to AppState.
 */
#include "Bookmarks/QuickConnect.hpp"

#include <QSet>

#include <algorithm>

#include "Bookmarks/NewBookmark.hpp"
#include "L10n.hpp"
#include "RemotePath.hpp"
#include "State/AppState.hpp"
#include "TextBlanks.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// A decimal whole number with an optional sign and nothing else, within qint64.
std::optional<qint64> wholeNumber(const QString& text)
{
    // Counts the sign to skip, so a lone "+" or "-" has no digits left and is refused.
    const qsizetype digits = text.startsWith(u'+') || text.startsWith(u'-') ? 1 : 0;
    if (text.size() == digits)
        return std::nullopt;
    // Checked by hand because toLongLong also accepts blanks around the number.
    for (qsizetype i = digits; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    // With only digits left, ok turns false just for a number too large for qint64.
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

} // namespace

std::optional<Bookmark> parseAddress(const QString& typed)
{
    QString text = trimmedBlanks(typed);
    if (text.toLower().startsWith(u"sftp://"_s))
        text = text.mid(7);
    // The first "@" ends the user, so a user name cannot contain one; at 0 means the user is
    // empty.
    const qsizetype at = text.indexOf(u'@');
    if (at <= 0)
        return std::nullopt;
    const QString user = text.left(at);
    QString rest = text.mid(at + 1);
    QString folder;
    // The folder is cut off before the port is looked for, so a colon inside the folder is not
    // taken for a port. "bob@box:2222/srv" gives the folder "/srv" with its slash, then host "box"
    // and port 2222.
    if (const qsizetype slash = rest.indexOf(u'/'); slash >= 0) {
        folder = rest.mid(slash);
        rest = rest.left(slash);
    }
    qint64 port = 22;
    QString host = rest;
    if (const qsizetype colon = rest.lastIndexOf(u':'); colon >= 0) {
        if (const std::optional<qint64> number = wholeNumber(rest.mid(colon + 1))) {
            port = *number;
            host = rest.left(colon);
        }
    }
    // The port's range is checked here and not in wholeNumber: "box:-5" does read as a number, so
    // it is refused instead of becoming part of the host.
    if (host.isEmpty() || std::any_of(host.begin(), host.end(), isBlank) || port < 1 || port > 65535)
        return std::nullopt;
    Bookmark bookmark = newBookmark();
    bookmark.host = host;
    bookmark.port = port;
    bookmark.username = user;
    bookmark.remoteStartPath = folder;
    return bookmark;
}

QList<Bookmark> quickResults(const QList<Bookmark>& favorites, const QList<Bookmark>& recents,
                             const QList<Bookmark>& bookmarks, const QString& query)
{
    QList<Bookmark> results;
    QSet<QUuid> seen;
    for (const QList<Bookmark>* list : {&favorites, &recents, &bookmarks}) {
        for (const Bookmark& bookmark : *list) {
            if (seen.contains(bookmark.id))
                continue;
            // Marked as seen before the query is tested, so a bookmark that fails the query is not
            // matched again when a later list repeats it.
            seen.insert(bookmark.id);
            if (query.isEmpty()
                || Glob::matches(bookmark.displayName() + u' ' + bookmark.host + u' ' + bookmark.username, query))
                results.append(bookmark);
        }
    }
    return results;
}

QuickConnectLabels QuickConnectLabels::current()
{
    return QuickConnectLabels{
        .placeholder = L(u"Bookmark suchen oder benutzer@server eingeben"_s, u"Search bookmarks or type user@server"_s),
        .hint = L(u"↩ verbinden · esc schließen"_s, u"↩ connect · esc close"_s),
        .close = L(u"Schließen"_s, u"Close"_s),
        .connect = L(u"Verbinden"_s, u"Connect"_s),
        .favorite = L(u"Favorit"_s, u"Favorite"_s),
        .recent = L(u"zuletzt verwendet"_s, u"recently used"_s),
    };
}

QuickConnectModel::QuickConnectModel(std::shared_ptr<AppState> app) : m_app(std::move(app)) {}

void QuickConnectModel::setQuery(const QString& query)
{
    // Without this return, setting the same text again would throw away a selection made since.
    if (query == m_query)
        return;
    m_query = query;
    const QList<Bookmark> found = results();
    // With no hit the selection is empty, which lets connectTarget go on to the typed address.
    m_selection = found.isEmpty() ? std::nullopt : std::optional<QUuid>(found.first().id);
}

QList<Bookmark> QuickConnectModel::results() const
{
    return quickResults(m_app->favorites(), m_app->recents(), m_app->bookmarks(), m_query);
}

std::optional<QString> QuickConnectModel::addressRow() const
{
    // The parsed bookmark serves only for its subtitle. Its id is new on each call, so it must not
    // be remembered as a selection.
    const std::optional<Bookmark> address = parseAddress(m_query);
    if (!address)
        return std::nullopt;
    return L(u"Verbinden mit "_s, u"Connect to "_s) + address->subtitle() + u" (SFTP)"_s;
}

bool QuickConnectModel::isRecent(const QUuid& id) const
{
    const QList<Bookmark>& recents = m_app->recents();
    return std::any_of(recents.begin(), recents.end(), [&](const Bookmark& b) { return b.id == id; });
}

bool QuickConnectModel::canConnect() const
{
    return !results().isEmpty() || parseAddress(m_query).has_value();
}

std::optional<Bookmark> QuickConnectModel::connectTarget()
{
    // The hits are computed afresh, so a selected id that is no longer among them falls through to
    // the address and then to the first hit.
    const QList<Bookmark> found = results();
    if (m_selection) {
        for (const Bookmark& bookmark : found)
            if (bookmark.id == *m_selection)
                return bookmark;
    }
    if (std::optional<Bookmark> address = parseAddress(m_query)) {
        // Handed over before it is returned, so AppState has been given the bookmark when the
        // caller connects. A second call passes on another one with a new id.
        m_app->addAdhocBookmark(*address);
        return address;
    }
    if (!found.isEmpty())
        return found.first();
    return std::nullopt;
}

} // namespace pemo
