#pragma once

// The folder search without widgets: it walks the folder open in the window's active pane
// and everything below it for names that match a pattern, keeps at most 2000 hits, and shows
// a chosen hit in its pane. The server walk lists one folder at a time through the window's
// connection; it enters every folder once, only folders below its root, and at most 64
// levels deep, so a server whose folders loop still ends. The local walk runs off the main
// thread and hands its entries over in batches of 200; links are never followed.
//
// One search at a time: start() stops the running one, and a listing or batch of a stopped
// search changes nothing. Main thread only.

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "Async/Generation.hpp"
#include "Models.hpp"
#include "RemoteFileSystem.hpp"

namespace pemo {

class SessionModel;

class SearchController : public QObject, public std::enable_shared_from_this<SearchController> {
    Q_OBJECT

public:
    static constexpr qsizetype hitLimit = 2000;
    static constexpr qsizetype batchSize = 200;
    // Folders further below the root than this are not entered.
    static constexpr int depthLimit = 64;

    static std::shared_ptr<SearchController> create(std::shared_ptr<SessionModel> session);
    ~SearchController() override;

    const QString& pattern() const { return m_pattern; }
    void setPattern(const QString& pattern);
    // The Search button: not for an empty field (a blank one searches everything).
    bool canSearch() const { return !m_pattern.isEmpty(); }

    // The server is searched while its pane is active and connected; otherwise this computer.
    bool isServerSearch() const;
    QString root() const;
    QString title() const;
    QString subtitle() const;
    QString statusLine() const;

    const QList<FileItem>& results() const { return m_results; }
    qint64 scanned() const { return m_scanned; }
    bool limitReached() const { return m_limitReached; }
    bool isSearching() const { return m_searching; }
    const std::optional<QString>& selection() const { return m_selection; }
    void setSelection(const std::optional<QString>& path);

    // Begins a new search with the pattern as it is, stopping a running one.
    void start();
    void stop();
    // Stops the search and reveals the hit in the pane of the side searched.
    void show(const FileItem& hit);
    // show() for the selected hit; false when nothing is selected.
    bool showSelection();

Q_SIGNALS:
    void changed();
    // Hits from this index on were appended; a new search empties the list first (changed).
    void resultsAppended(qsizetype from);

private:
    explicit SearchController(std::shared_ptr<SessionModel> session);

    QCoro::Task<void> walkServer(QString root, QString pattern, Generation::Ticket ticket);
    QCoro::Task<void> walkLocal(QString root, QString pattern, Generation::Ticket ticket);
    // Counts the entries examined and appends the matching ones under the cap.
    void take(const QList<FileItem>& entries, const QString& pattern);
    void finish(const Generation::Ticket& ticket);

    const std::shared_ptr<SessionModel> m_session;
    QString m_pattern;
    QList<FileItem> m_results;
    qint64 m_scanned = 0;
    bool m_limitReached = false;
    bool m_searching = false;
    std::optional<QString> m_selection;
    Generation m_searches;
};

} // namespace pemo
