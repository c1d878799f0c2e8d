#pragma once

// What the two file panes show around their tables: the headers' titles, the footers'
// counts, the server pane's panel for each connection state, and where a typed local path
// leads. No widgets: the panes draw these.

#include <QList>
#include <QString>

#include <optional>

#include "Models.hpp"
#include "Session/SessionModel.hpp"

namespace pemo::PaneTexts {

// "<v> items" when the filter hides nothing, else "<v> of <t> items"; no singular form.
QString count(qsizetype visible, qsizetype total);
// "<k> selected, <size>" with the bytes of the selected files (folders add nothing); none
// without a selection.
std::optional<QString> selection(const QList<FileItem>& selected);
// The same for `count` selected items with `bytes` in their files.
std::optional<QString> selection(qsizetype count, qint64 bytes);

QString localTitle();
// The bookmark's name, else its host; "Server" without a bookmark.
QString remoteTitle(const std::optional<Bookmark>& bookmark);
// The bookmark's symbol; "server.rack" without a bookmark (or with an empty symbol).
QString remoteSymbol(const std::optional<Bookmark>& bookmark);

QString filterPlaceholder();
QString pathPlaceholder();
QString filterLabel(const QString& title);
QString pathLabel(const QString& title);
// The header buttons' tooltips name the table's and the menu's keys.
QString upTooltip();
QString upLabel();
QString reloadTooltip();
QString reloadLabel();

// The local folder above `path`; "/" stays "/".
QString localParent(const QString& path);

// The folder a text typed into the local path field names: a leading tilde expanded
// (expandTilde), a relative path taken from the working folder. Not checked to exist.
QString localPathEntry(const QString& text);

// What the server pane shows while it is not connected.
struct RemotePanel {
    enum class Button { quickConnect, newBookmark, tryAgain, editBookmark };

    bool connecting = false; // a spinning indicator above `description`
    QString title; // empty while connecting
    QString symbol;
    QString description;
    QList<Button> buttons; // in their order; the first is the default one
};

// None while connected: the pane shows its table then.
std::optional<RemotePanel> remotePanel(const SessionModel::Status& status, const std::optional<Bookmark>& bookmark);
QString buttonTitle(RemotePanel::Button button);

} // namespace pemo::PaneTexts
