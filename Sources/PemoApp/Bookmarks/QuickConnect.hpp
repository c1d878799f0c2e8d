#pragma once

// Quick connect without its widgets: a typed SFTP address read into an unsaved bookmark, the
// candidate bookmarks a query finds, and what Return connects to. Main thread only.

#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

#include "Models.hpp"

namespace pemo {

class AppState;

// "[sftp://]user@host[:port][/folder]", blanks around it ignored, as a new SFTP bookmark on
// the new-bookmark values (port 22 when none is given); nothing for text without a user
// before "@", an empty host, a host with a blank, or a port outside 1 to 65535. A colon not
// followed by a number stays part of the host. Each call gives a new id.
std::optional<Bookmark> parseAddress(const QString& text);

// Favourites, then recent ones, then all, each bookmark once at its first place; a query
// that is not empty keeps those whose "name host user" it matches (Glob::matches).
QList<Bookmark> quickResults(const QList<Bookmark>& favorites, const QList<Bookmark>& recents,
                             const QList<Bookmark>& bookmarks, const QString& query);

// The fixed texts of the sheet, in the language in force when built.
struct QuickConnectLabels {
    QString placeholder, hint, close, connect, favorite, recent;

    static QuickConnectLabels current();
};

class QuickConnectModel {
public:
    explicit QuickConnectModel(std::shared_ptr<AppState> app);

    const QString& query() const { return m_query; }
    // The selection follows: the first result, or none.
    void setQuery(const QString& query);
    // A result's id, or none for the address row.
    const std::optional<QUuid>& selection() const { return m_selection; }
    void setSelection(const std::optional<QUuid>& id) { m_selection = id; }

    QList<Bookmark> results() const;
    // "Connect to <subtitle> (SFTP)" while the query reads as an address.
    std::optional<QString> addressRow() const;
    bool isRecent(const QUuid& id) const;
    bool canConnect() const;
    // What connecting now reaches: the selected result, else the typed address (kept from
    // now on as an ad-hoc bookmark of the application), else the first result.
    std::optional<Bookmark> connectTarget();

private:
    std::shared_ptr<AppState> m_app;
    QString m_query;
    std::optional<QUuid> m_selection;
};

} // namespace pemo
