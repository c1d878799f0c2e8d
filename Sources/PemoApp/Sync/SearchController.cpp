/*
 * Searches a folder tree for names matching a pattern, either over the server connection or on the
 * local disk, and collects the hits for the window. Starting a search takes a ticket, clears the
 * old state and detaches one of two coroutine walks; each walk passes its entries through the same
 * counting and matching step and reports its end with the ticket. After each wait a walk compares
 * its ticket with the current search, which is how a replaced walk ends without touching the lists
 * of its successor.
 */
#include "Sync/SearchController.hpp"

#include <QDirIterator>

#include "Async/Background.hpp"
#include "Async/Detach.hpp"
#include "L10n.hpp"
#include "LocalFileSystem.hpp"
#include "RemotePath.hpp"
#include "Session/SessionModel.hpp"
#include "State/ServerReader.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

struct Batch {
    QList<FileItem> items;
    bool last = false;
};

// The next entries of the walk, at most one batch; the iterator is used by one thread at a
// time, the batches being fetched one after the other.
Batch nextBatch(QDirIterator& walk, std::stop_token stop)
{
    Batch batch;
    while (batch.items.size() < SearchController::batchSize) {
        // A batch marked last may still carry entries: 450 entries come as 200, 200 and a last 50.
        // With exactly 400 the end shows on the third call, which returns an empty last batch. A
        // stop request also ends the batch at once.
        if (stop.stop_requested() || !walk.hasNext()) {
            batch.last = true;
            break;
        }
        batch.items.append(LocalFileSystem::item(walk.next()));
    }
    return batch;
}

// A listed entry is taken only as a direct child of the folder listed: a server that names
// paths elsewhere leads the walk nowhere outside its root.
bool isChildOf(const FileItem& item, const QString& folder)
{
    // A relative path of "b" is a direct child. "b/c" lies deeper, and an empty one is the folder
    // itself, which would otherwise be walked again.
    const std::optional<QString> relative = RemotePath::relativeListed(item.path, folder);
    return relative && !relative->isEmpty() && !relative->contains(u'/');
}

} // namespace

std::shared_ptr<SearchController> SearchController::create(std::shared_ptr<SessionModel> session)
{
    // The constructor is private, so std::make_shared cannot reach it. The shared pointer is
    // required: both walks call shared_from_this().
    return std::shared_ptr<SearchController>(new SearchController(std::move(session)));
}

SearchController::SearchController(std::shared_ptr<SessionModel> session) : m_session(std::move(session))
{
    // The kind of search, its root and its title are computed from the session on demand, so a
    // change of connection, pane or active side has to be passed on as a change of the controller.
    QObject::connect(m_session.get(), &SessionModel::connectionChanged, this, &SearchController::changed);
    for (const PaneSide side : {PaneSide::local, PaneSide::remote})
        QObject::connect(&m_session->pane(side), &PaneState::changed, this, &SearchController::changed);
    QObject::connect(m_session.get(), &SessionModel::activeSideChanged, this, &SearchController::changed);
}

SearchController::~SearchController()
{
    m_searches.stop();
}

void SearchController::setPattern(const QString& pattern)
{
    if (pattern == m_pattern)
        return;
    m_pattern = pattern;
    Q_EMIT changed();
}

bool SearchController::isServerSearch() const
{
    return m_session->activeSide() == PaneSide::remote
           && m_session->status().kind == SessionModel::Status::Kind::connected;
}

QString SearchController::root() const
{
    return isServerSearch() ? m_session->pane(PaneSide::remote).path() : m_session->pane(PaneSide::local).path();
}

QString SearchController::title() const
{
    return isServerSearch() ? L(u"Auf dem Server suchen"_s, u"Search on the server"_s)
                            : L(u"Lokal suchen"_s, u"Search locally"_s);
}

QString SearchController::subtitle() const
{
    return L(u"ab %1, einschließlich aller Unterordner"_s, u"from %1, including all subfolders"_s).arg(root());
}

QString SearchController::statusLine() const
{
    if (m_limitReached)
        return L(u"Mehr als 2000 Treffer – bitte genauer suchen."_s,
                 u"More than 2000 matches – please narrow the search."_s);
    return L(u"%1 Treffer, %2 Einträge durchsucht"_s, u"%1 matches, %2 entries scanned"_s)
        .arg(QString::number(m_results.size()), QString::number(m_scanned));
}

void SearchController::setSelection(const std::optional<QString>& path)
{
    if (path == m_selection)
        return;
    m_selection = path;
    Q_EMIT changed();
}

void SearchController::start()
{
    // The new ticket comes first, so a walk still under way is outdated before the lists it wrote
    // to are emptied.
    const Generation::Ticket ticket = m_searches.begin();
    m_results.clear();
    m_scanned = 0;
    m_limitReached = false;
    m_selection.reset();
    m_searching = true;
    // Emitted while the list is empty. The hit model compares counts alone, and going from 10 old
    // hits straight to 10 new ones would look to it like no change.
    Q_EMIT changed();
    // A server search without a file system ends at once with no hits, rather than falling back to
    // the local disk.
    if (isServerSearch() && m_session->fs())
        detach(walkServer(root(), m_pattern, ticket), {});
    else if (isServerSearch())
        finish(ticket);
    else
        detach(walkLocal(root(), m_pattern, ticket), {});
}

void SearchController::stop()
{
    // The stopped walk can no longer report its own end, because finish() returns early once the
    // flag is down. So the flag is cleared and announced here.
    m_searches.stop();
    if (m_searching) {
        m_searching = false;
        Q_EMIT changed();
    }
}

void SearchController::finish(const Generation::Ticket& ticket)
{
    // A replaced walk arrives with an old number and must not end the search that followed it. A
    // cleared flag means that stop() has already announced the end.
    if (ticket.number != m_searches.current() || !m_searching)
        return;
    m_searching = false;
    Q_EMIT changed();
}

void SearchController::take(const QList<FileItem>& entries, const QString& pattern)
{
    // The whole batch counts as scanned even if the cap cuts the matching short: with 1990 hits
    // and 200 matching entries, 10 are appended, the limit is set and the count still grows by
    // 200.
    m_scanned += entries.size();
    const qsizetype from = m_results.size();
    for (const FileItem& entry : entries) {
        if (m_results.size() >= hitLimit)
            break;
        if (Glob::matches(entry.name, pattern))
            m_results.append(entry);
    }
    m_limitReached = m_results.size() >= hitLimit;
    if (m_results.size() > from)
        Q_EMIT resultsAppended(from);
    Q_EMIT changed();
}

QCoro::Task<void> SearchController::walkServer(QString root, QString pattern, Generation::Ticket ticket)
{
    // Keeps the controller alive while the coroutine is suspended, even if the window drops its
    // own reference.
    auto self = shared_from_this();
    // The connection of this moment: one that died since the pane listed is replaced.
    ServerReader server([session = m_session] { return session->remote(); });
    struct Folder {
        QString path;
        int depth;
    };
    const QString start = RemotePath::normalize(root);
    // Taking from the end makes the walk go depth first, starting with the subfolder listed last.
    // An explicit stack spares the recursion of coroutines.
    QList<Folder> stack{{start, 0}};
    QSet<QString> visited{start};
    while (!stack.isEmpty()) {
        const Folder folder = stack.takeLast();
        if (!m_searches.isCurrent(ticket) || m_limitReached)
            break;
        QList<FileItem> entries;
        try {
            auto listing = server.read(ticket.stop, [path = folder.path](RemoteFileSystem& fs, std::stop_token stop) {
                return fs.list(path, stop);
            });
            entries = co_await std::move(listing);
        } catch (...) {
            // A folder that cannot be listed is passed over.
            continue;
        }
        // The search may have been stopped or restarted while the listing was under way; taking
        // its entries now would mix them into the new results.
        if (!m_searches.isCurrent(ticket))
            break;
        // Filtered before the entries are taken, so foreign paths are neither counted, matched nor
        // queued.
        entries.removeIf([&](const FileItem& item) { return !isChildOf(item, folder.path); });
        take(entries, pattern);
        // The root has depth 0. A folder at depth 64 is still listed and its entries are matched,
        // but its subfolders are not queued.
        if (folder.depth >= depthLimit)
            continue;
        for (const FileItem& item : entries) {
            if (!item.isDirectory || item.isSymlink)
                continue;
            const QString path = RemotePath::normalize(item.path);
            if (visited.contains(path))
                continue;
            // Marked when queued, not when listed, so a folder named twice in one listing is
            // queued once. The normalized path makes different spellings of it equal.
            visited.insert(path);
            stack.append({path, folder.depth + 1});
        }
    }
    finish(ticket);
}

QCoro::Task<void> SearchController::walkLocal(QString root, QString pattern, Generation::Ticket ticket)
{
    auto self = shared_from_this();
    // Made by the first batch: making it opens and reads the root folder, which on a hung
    // network or FUSE mount never returns. The batches run one after another.
    auto walk = std::make_shared<std::unique_ptr<QDirIterator>>();
    // The shared slot holds the iterator between batches. A new batch is requested after the
    // previous one was taken, so reaching the hit limit stops the reading too.
    while (m_searches.isCurrent(ticket) && !m_limitReached) {
        auto reading = background(ticket.stop, [walk, root](std::stop_token stop) {
            // Hidden and system entries included, links listed but never entered.
            if (!*walk)
                *walk = std::make_unique<QDirIterator>(
                    root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
            return nextBatch(**walk, stop);
        });
        Batch batch;
        try {
            batch = co_await std::move(reading);
        } catch (...) {
            // A failed read ends the walk but not the method: the iterator is still handed off and
            // the search still reported as finished.
            break;
        }
        if (!m_searches.isCurrent(ticket))
            break;
        take(batch.items, pattern);
        if (batch.last)
            break;
    }
    // A walk that ended early holds folders open, and closing one on a hung network mount
    // may wait as long as opening it.
    startInBackground([walk = std::move(walk)] {});
    finish(ticket);
}

void SearchController::show(const FileItem& hit)
{
    const PaneSide side = isServerSearch() ? PaneSide::remote : PaneSide::local;
    // Stopping leaves the hits in place, so a hit passed by reference from the result list stays
    // valid for the call that reveals it.
    stop();
    m_session->reveal(hit, side);
}

bool SearchController::showSelection()
{
    if (!m_selection)
        return false;
    // The selection is kept as a path, not as a row, so it is looked up here; one that matches no
    // current hit gives false as well.
    for (const FileItem& hit : m_results) {
        if (hit.path == *m_selection) {
            show(hit);
            return true;
        }
    }
    return false;
}

} // namespace pemo
