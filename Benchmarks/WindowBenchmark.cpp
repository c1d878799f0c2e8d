// The browser window's own paths, with its real widgets offscreen, while a timer that should
// fire every millisecond measures the longest time the main thread could not turn its event
// loop:
//   - a local folder of 100,000 entries opened in the pane (from another folder, so that
//     every round shows a new listing), then ten keystrokes typed into the pane's filter
//     (each waits for its rows; the main thread's CPU time in delivering events is counted
//     from the key to its rows) and the filter emptied with its clear button, a sort by each
//     column through the header, a reload of the folder with every other entry selected
//     after one entry was added, select all with its key and a live resize of the window,
//     with every flush or rename of a file on the main thread counted;
//   - the existing-file sheet with 20,000 conflicts, opened by the window as a session's
//     question, from the question to the sheet's first paint;
//   - 100 moves of the window, with every flush or rename of a file on the main thread
//     counted (the settings are the only files such a move may write);
//   - a large copy: all 100,000 rows of the local pane selected with Ctrl+A and uploaded with
//     the window's Upload command, then all 100,000 rows of the server pane downloaded with
//     its Download command, each from the command until the queue lists every row (the
//     listing, hidden-file and existing-file steps of the preparation and the queueing),
//     against a server held in memory, so that only the window's own work is measured.
// Each step runs in several rounds and reports its calmest one: what a busy machine adds only
// ever lengthens a stall. Arguments name the parts to run (pane, sheet, moves; all without);
// PEMO_BENCH_VERBOSE=1 prints each keystroke's time and how much of each step's longest stall
// the main thread spent on a CPU (little of it: the thread waited for one on a busy machine).

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <memory>
#include <pthread.h>

#include "BenchmarkSupport.hpp"
#include "Keychain.hpp"
#include "Panes/ConflictSheet.hpp"
#include "Panes/FilePane.hpp"
#include "Panes/FileTableModel.hpp"
#include "Panes/FileTableView.hpp"
#include "Parts/DialogPrompts.hpp"
#include "Queue/TransferQueueList.hpp"
#include "Queue/TransferQueueModel.hpp"
#include "RemotePath.hpp"
#include "Session/SessionModel.hpp"
#include "State/AppState.hpp"
#include "Support/AppTestSupport.hpp"
#include "Support/RunTask.hpp"
#include "Support/SessionTestSupport.hpp"
#include "Window/MainWindow.hpp"
#include "Window/WindowMemory.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;

// ---- Flushes and renames on the main thread ---------------------------------------------------
// These definitions take the place of the C library's for every library of the program (the
// dynamic linker binds Qt's calls to them); each counts a call made on the main thread and
// forwards it.

namespace {

std::atomic<pthread_t> mainThread{};
std::atomic<int> mainThreadDiskWrites{0};

void countOnMainThread()
{
    if (pthread_equal(pthread_self(), mainThread.load()))
        ++mainThreadDiskWrites;
}

template <typename F> F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {
int fsync(int fd)
{
    countOnMainThread();
    static const auto next = real<int (*)(int)>("fsync");
    return next(fd);
}
int fdatasync(int fd)
{
    countOnMainThread();
    static const auto next = real<int (*)(int)>("fdatasync");
    return next(fd);
}
int rename(const char* from, const char* to)
{
    countOnMainThread();
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}
int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    countOnMainThread();
    static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    return next(fromFolder, from, toFolder, to);
}
int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    countOnMainThread();
    static const auto next = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return next(fromFolder, from, toFolder, to, flags);
}
}

namespace {

constexpr int entryCount = 100'000;
constexpr int conflictCount = 20'000;
constexpr int moveCount = 100;
constexpr int rounds = 3;
constexpr double stallLimit = 50;
constexpr double keystrokeLimit = 16;
constexpr double sheetLimit = 200;
constexpr auto giveUp = std::chrono::seconds(120);

double threadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Counts the main thread's CPU time spent delivering events (keys, paints, timers, the
// results that background work posts back): the time the window's own code takes, without
// the waits of the event loop in between and without the meters' own timers.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    double busy = 0; // ms
    QSet<const QObject*> meters;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth > 0 || meters.contains(receiver))
            return deliver(receiver, event);
        const double start = threadMilliseconds();
        const bool result = deliver(receiver, event);
        busy += threadMilliseconds() - start;
        return result;
    }

private:
    bool deliver(QObject* receiver, QEvent* event)
    {
        ++m_depth;
        const bool result = QApplication::notify(receiver, event);
        --m_depth;
        return result;
    }
    int m_depth = 0;
};

TimedApplication* timedApplication() { return static_cast<TimedApplication*>(QCoreApplication::instance()); }

// The longest gap between two firings of a 1 ms timer since start().
class StallMeter {
public:
    StallMeter()
    {
        m_ticker.setInterval(1);
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { tick(); });
        timedApplication()->meters.insert(&m_ticker);
    }
    ~StallMeter() { timedApplication()->meters.remove(&m_ticker); }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_lastBusy = threadMilliseconds();
        m_longestBusy = 0;
        m_ticker.start();
    }
    // Also the time since the last firing, so that a stall at the end counts.
    double longest()
    {
        tick();
        return m_longest;
    }
    void stop() { m_ticker.stop(); }
    // The main thread's CPU time within the longest stall: far below the stall, the thread
    // waited for a CPU (a busy machine) or for a lock, not for its own work.
    double longestBusy() const { return m_longestBusy; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const double busy = threadMilliseconds();
        if (double(now - m_last) / 1e6 > m_longest) {
            m_longest = double(now - m_last) / 1e6;
            m_longestBusy = busy - m_lastBusy;
        }
        m_last = now;
        m_lastBusy = busy;
    }
    QTimer m_ticker;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_longest = 0;
    double m_lastBusy = 0;
    double m_longestBusy = 0;
};


// Turns the event loop until done; throws after giveUp.
void waitFor(const std::function<bool()>& done, const char* what)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > std::chrono::milliseconds(giveUp).count())
            throw std::runtime_error(std::string("waited too long for ") + what);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

// A few event loop turns, so that what an action posted (layouts, paints) is done.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

bool makeEntries(const QString& folder)
{
    QDir().mkpath(folder);
    const QStringList extensions{u"txt"_s, u"jpg"_s, u"pdf"_s, u"html"_s, u"md"_s};
    for (int i = 0; i < entryCount; ++i) {
        QFile file(folder + u"/entry %1.%2"_s.arg((i * 7919) % entryCount).arg(extensions[i % extensions.size()]));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // Sizes that differ, so that the size column has an order to find.
        if (i % 10 == 0)
            file.write(QByteArray(i % 997, 'x'));
    }
    return true;
}

struct PaneRound {
    double keystroke = 0; // the most main-thread time one keystroke took
    // The longest stall of each step.
    double listing = 0, typing = 0, sorting = 0, reloading = 0, selecting = 0, resizing = 0;
    int resizeWrites = 0; // flushes and renames on the main thread while resizing
};

// The pane's rows are current: the model has nothing left to prepare and the footer follows.
bool settled(const FileTableModel& model) { return !model.isPreparing(); }

// The longest stall of a step; PEMO_BENCH_VERBOSE=1 also prints how much of it the main
// thread spent on a CPU.
double stepStall(StallMeter& meter, const char* step)
{
    const double stall = meter.longest();
    if (qEnvironmentVariableIsSet("PEMO_BENCH_VERBOSE"))
        std::fprintf(stderr, "bench-window: %s: longest stall %.1f ms, %.1f ms of it on the main thread's CPU\n", step,
                     stall, meter.longestBusy());
    return stall;
}

PaneRound paneRound(MainWindow& window, const QString& folder, const QString& other)
{
    SessionModel& session = window.session();
    FileTableView* table = window.localTable();
    FileTableModel* model = table->fileModel();
    QLineEdit* filter = window.localPane()->header()->filterField();
    StallMeter meter;
    PaneRound round;

    // Each round opens the folder anew, as a user coming back to it does.
    if (session.pane(PaneSide::local).path() != other) {
        session.navigateLocal(other);
        waitFor(
            [&] {
                return session.pane(PaneSide::local).path() == other && model->items().size() < entryCount
                       && settled(*model);
            },
            "the other folder");
        settle();
    }
    meter.start();
    session.navigateLocal(folder);
    waitFor(
        [&] {
            return session.pane(PaneSide::local).items().size() == entryCount && model->items().size() == entryCount
                   && settled(*model);
        },
        "the listing");
    settle();
    round.listing = stepStall(meter, "listing");
    // The rows each keystroke leaves, counted before the clock runs.
    const QString typed = u"entry 1234"_s;
    std::vector<int> counts;
    for (qsizetype length = 1; length <= typed.size(); ++length) {
        int count = 0;
        for (const FileItem& item : session.pane(PaneSide::local).items())
            count += Glob::matches(item.name, typed.left(length)) ? 1 : 0;
        counts.push_back(count);
    }
    meter.start();

    // Ten keystrokes, each waiting for its rows as the eye does.
    filter->setFocus();
    for (qsizetype length = 1; length <= typed.size(); ++length) {
        const QString expected = typed.left(length);
        const int rows = counts[size_t(length - 1)];
        const double before = timedApplication()->busy;
        QTest::keyClick(filter, typed[length - 1].toLatin1());
        waitFor(
            [&] {
                return session.pane(PaneSide::local).filter() == expected && settled(*model)
                       && model->rowCount() == rows;
            },
            "the filtered rows");
        settle();
        const double spent = timedApplication()->busy - before;
        if (qEnvironmentVariableIsSet("PEMO_BENCH_VERBOSE"))
            std::fprintf(stderr, "bench-window: keystroke %lld: %.1f ms, %d rows\n", qlonglong(length), spent, rows);
        round.keystroke = std::max(round.keystroke, spent);
    }
    // Emptied as a person does, with the field's clear button.
    QToolButton* clear = nullptr;
    for (QToolButton* button : filter->findChildren<QToolButton*>())
        if (button->isVisibleTo(filter))
            clear = button;
    if (!clear)
        throw std::runtime_error("the filter shows no clear button");
    QTest::mouseClick(clear, Qt::LeftButton);
    waitFor(
        [&] {
            return session.pane(PaneSide::local).filter().isEmpty() && settled(*model)
                   && model->rowCount() == entryCount;
        },
        "the whole listing");
    round.typing = stepStall(meter, "typing");
    meter.start();

    // Each column through a click on its header, and name again to end where a table starts.
    QHeaderView* header = table->horizontalHeader();
    for (const int column : {int(FileTableColumn::size), int(FileTableColumn::modified), int(FileTableColumn::permissions),
                             int(FileTableColumn::name)}) {
        const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
        waitFor([&] { return model->sortKey() == FileTableColumn(column) && settled(*model); }, "the sorted rows");
        settle();
    }
    if (model->sortOrder() != Qt::AscendingOrder) {
        table->sortByColumn(int(FileTableColumn::name), Qt::AscendingOrder);
        waitFor([&] { return settled(*model); }, "the sorted rows");
    }

    settle();
    round.sorting = stepStall(meter, "sorting");

    // Every other entry selected; the folder, one entry more, read again: the new rows come
    // with the same selection.
    QSet<QString> half;
    const QList<FileItem> listed = session.pane(PaneSide::local).items();
    for (qsizetype i = 0; i < listed.size(); i += 2)
        half.insert(listed[i].path);
    session.pane(PaneSide::local).setSelection(half);
    waitFor([&] { return model->selection().size() == half.size() && settled(*model); }, "half of the entries selected");
    settle();
    const QString added = folder + u"/added "_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QFile(added).open(QIODevice::WriteOnly))
        throw std::runtime_error("no entry could be added");
    meter.start();
    session.reload(PaneSide::local);
    waitFor(
        [&] {
            return model->items().size() == entryCount + 1 && settled(*model) && model->selection().size() == half.size();
        },
        "the reloaded rows");
    settle();
    round.reloading = stepStall(meter, "reload");
    if (model->selectedItems().size() != half.size())
        throw std::runtime_error("the reloaded rows lost their selection");
    QFile::remove(added);
    session.pane(PaneSide::local).setSelection({});
    session.reload(PaneSide::local);
    waitFor([&] { return model->items().size() == entryCount && settled(*model) && model->selection().isEmpty(); },
            "the folder as it was");
    settle();
    meter.start();

    table->setFocus();
    QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
    waitFor([&] { return session.pane(PaneSide::local).selection().size() == entryCount; }, "the selection");
    settle();
    round.selecting = stepStall(meter, "select all");
    meter.start();

    // A live resize: a step each few milliseconds, as a dragged border gives.
    const int writesBefore = mainThreadDiskWrites;
    const QSize start = window.size();
    for (int step = 1; step <= 20; ++step) {
        window.resize(start + QSize(step * 10, step * 6));
        QCoreApplication::processEvents();
    }
    window.resize(start);
    settle();
    round.resizing = stepStall(meter, "resize");
    round.resizeWrites = mainThreadDiskWrites - writesBefore;
    meter.stop();
    std::fprintf(stderr,
                 "bench-window: stalls listing %.0f, typing %.0f, sorting %.0f, reload %.0f, select all %.0f, resize "
                 "%.0f ms\n",
                 round.listing, round.typing, round.sorting, round.reloading, round.selecting, round.resizing);

    session.pane(PaneSide::local).setSelection({});
    waitFor([&] { return model->selection().isEmpty(); }, "no selection");
    return round;
}

std::shared_ptr<ConflictPrompt> conflicts()
{
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    QList<TransferConflict> list;
    list.reserve(conflictCount);
    for (int i = 0; i < conflictCount; ++i) {
        const QString name = u"site/section %1/page %2.html"_s.arg(i / 100).arg(i);
        const TransferRecord record{QUuid::createUuid(), QUuid::createUuid(), TransferDirection::upload,
                                    u"/home/me/"_s + name, u"/var/www/"_s + name, 10, 0, TransferState::pending,
                                    TransferPriority::normal, std::nullopt, date, std::nullopt, std::nullopt,
                                    std::nullopt};
        list.append(TransferConflict{record, 2048 + i, date.addSecs(i % 7), 1024, date});
    }
    return std::make_shared<ConflictPrompt>(list, TransferDirection::upload, conflictCount * 2);
}

struct SheetRound {
    double open = 0; // ms from the creation to the first paint
    double stall = 0;
};

// The sheet the window opens for the session's question.
SheetRound sheetRound(MainWindow& window, const std::shared_ptr<ConflictPrompt>& prompt)
{
    StallMeter meter;
    meter.start();
    QElapsedTimer clock;
    clock.start();
    window.session().setConflictPrompt(prompt);
    ConflictSheet* sheet = nullptr;
    waitFor([&] { return (sheet = window.findChild<ConflictSheet*>()) != nullptr; }, "the sheet");
    if (!QTest::qWaitForWindowExposed(sheet))
        throw std::runtime_error("the sheet was not shown");
    sheet->repaint();
    SheetRound round{double(clock.nsecsElapsed()) / 1e6, 0};
    settle();
    round.stall = meter.longest();
    meter.stop();
    QPointer<ConflictSheet> shown(sheet);
    sheet->reject();
    waitFor([&] { return !shown && !window.session().conflictPrompt(); }, "the sheet to close");
    return round;
}

struct MoveRound {
    double stall = 0;
    int writes = 0; // flushes and renames on the main thread
    int moves = 0;  // Move events the window received
};

class MoveCounter final : public QObject {
public:
    int moves = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Move)
            ++moves;
        return QObject::eventFilter(watched, event);
    }
};

MoveRound moveRound(QWidget& window, int round)
{
    MoveCounter counter;
    window.installEventFilter(&counter);
    StallMeter meter;
    const int writesBefore = mainThreadDiskWrites;
    meter.start();
    const QPoint start = window.pos();
    for (int i = 1; i <= moveCount; ++i) {
        window.move(start + QPoint((i + round) % 40 + 1, i % 30 + 1));
        QCoreApplication::processEvents();
    }
    settle();
    MoveRound result{meter.longest(), mainThreadDiskWrites - writesBefore, counter.moves};
    meter.stop();
    window.removeEventFilter(&counter);
    return result;
}

// The server of the copy: a folder of entryCount files in memory.
const QString serverHome = QStringLiteral("/home/user");
const QString serverFolder = QStringLiteral("/home/user/big");

std::shared_ptr<testing::ServerOpener> copyServer()
{
    auto opener = std::make_shared<testing::ServerOpener>();
    const auto server = opener->add(u"Big"_s, serverHome);
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    for (int i = 0; i < entryCount; ++i)
        server->files->addFile(serverFolder + u"/served %1.txt"_s.arg(i), {}, date);
    return opener;
}

// Every row of the pane's table selected with Ctrl+A, then the command; the longest stall
// from the command until the queue lists rows more rows than before.
double copyRound(MainWindow& window, PaneSide side, Command command, TransferQueueModel& queue)
{
    SessionModel& session = window.session();
    FileTableView* table = side == PaneSide::local ? window.localTable() : window.remoteTable();
    table->setFocus();
    QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
    waitFor([&] { return session.pane(side).selection().size() == entryCount; }, "the selection");
    settle();
    const int before = queue.rowCount();
    StallMeter meter;
    meter.start();
    window.action(command)->trigger();
    waitFor([&] { return !session.hasActivity() && queue.rowCount() >= before + entryCount; }, "the queued rows");
    settle();
    const double stall = stepStall(meter, side == PaneSide::local ? "upload" : "download");
    meter.stop();
    session.pane(side).setSelection({});
    return stall;
}

int benchmark(int argc, char** argv)
{
    mainThread = pthread_self();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir folder;
    QDir(folder.path()).mkpath(u"home"_s);
    qputenv("HOME", folder.filePath(u"home"_s).toUtf8());
    qputenv("XDG_CONFIG_HOME", folder.filePath(u"config"_s).toUtf8());
    qputenv("PEMO_DB", folder.filePath(u"pemo.sqlite"_s).toUtf8());
    TimedApplication app(argc, argv);
    QCoreApplication::setOrganizationName(u"ftp-pemo"_s);
    QCoreApplication::setApplicationName(u"ftp-pemo"_s);

    const QString big = folder.filePath(u"big"_s);
    const QString home = folder.filePath(u"home"_s);
    if (!makeEntries(big)) {
        std::fprintf(stderr, "bench-window: cannot create the entries in %s\n", qPrintable(big));
        return 1;
    }

    // Arguments may name the parts to run: pane, sheet, moves, copy.
    QStringList parts = QCoreApplication::arguments().mid(1);
    if (parts.isEmpty())
        parts = QStringList{u"pane"_s, u"sheet"_s, u"moves"_s, u"copy"_s};
    const bool copying = parts.contains(u"copy"_s);

    // Only the copy reaches a server.
    std::shared_ptr<ConnectionOpener> opener = std::make_shared<FactoryOpener>();
    if (copying)
        opener = copyServer();
    auto state = AppState::create({std::make_shared<DialogPrompts>(), opener, std::make_shared<InMemorySecretStore>()});
    testing::run(state->start());
    auto window = std::make_unique<MainWindow>(state, AppWindows{});
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        throw std::runtime_error("the window was not shown");
    // The window's memory starts saving once it has settled.
    QTest::qWait(500);

    bool within = true;

    if (parts.contains(u"pane"_s)) {
        std::vector<PaneRound> panes;
        for (int round = 0; round < rounds; ++round)
            panes.push_back(paneRound(*window, big, home));
        const auto calmest = [&panes](double PaneRound::* step) {
            return (*std::min_element(panes.begin(), panes.end(),
                                      [step](const PaneRound& a, const PaneRound& b) { return a.*step < b.*step; })).*step;
        };
        const int resizeWrites = std::max_element(panes.begin(), panes.end(), [](const PaneRound& a, const PaneRound& b) {
                                     return a.resizeWrites < b.resizeWrites;
                                 })->resizeWrites;
        // The keystrokes of the calmest typing.
        const PaneRound& typing = *std::min_element(
            panes.begin(), panes.end(), [](const PaneRound& a, const PaneRound& b) {
                return std::max(a.typing / stallLimit, a.keystroke / keystrokeLimit)
                       < std::max(b.typing / stallLimit, b.keystroke / keystrokeLimit);
            });
        const double stalls[] = {calmest(&PaneRound::listing), typing.typing, calmest(&PaneRound::sorting),
                                 calmest(&PaneRound::selecting), calmest(&PaneRound::resizing),
                                 calmest(&PaneRound::reloading)};
        std::printf("window: folder of %d entries opened in the pane: longest stall %.0f ms\n", entryCount, stalls[0]);
        std::printf("window: 10 keystrokes in the pane's filter over %d entries: longest stall %.0f ms, per keystroke "
                    "%.1f ms\n",
                    entryCount, stalls[1], typing.keystroke);
        std::printf("window: %d entries sorted by each column through its header: longest stall %.0f ms\n", entryCount,
                    stalls[2]);
        std::printf("window: reload of %d entries with %d selected: longest stall %.0f ms\n", entryCount,
                    entryCount / 2, stalls[5]);
        std::printf("window: %d entries selected with Ctrl+A: longest stall %.0f ms\n", entryCount, stalls[3]);
        std::printf("window: window over %d entries resized in 20 steps, %d disk writes on the main thread: longest "
                    "stall %.0f ms\n",
                    entryCount, resizeWrites, stalls[4]);
        if (*std::max_element(std::begin(stalls), std::end(stalls)) > stallLimit || typing.keystroke > keystrokeLimit
            || resizeWrites > 0) {
            std::fprintf(stderr,
                         "bench-window: the pane above its limits (stall %.0f ms, keystroke %.0f ms, no disk write)\n",
                         stallLimit, keystrokeLimit);
            within = false;
        }
    }

    if (parts.contains(u"sheet"_s)) {
        std::vector<SheetRound> sheets;
        for (int round = 0; round < rounds; ++round)
            sheets.push_back(sheetRound(*window, conflicts()));
        const SheetRound sheet = *std::min_element(
            sheets.begin(), sheets.end(), [](const SheetRound& a, const SheetRound& b) { return a.open < b.open; });
        std::printf("window: existing-file sheet with %d conflicts opened in %.0f ms: longest stall %.0f ms\n",
                    conflictCount, sheet.open, sheet.stall);
        if (sheet.open > sheetLimit || sheet.stall > sheetLimit) {
            std::fprintf(stderr, "bench-window: the sheet above its limit (%.0f ms)\n", sheetLimit);
            within = false;
        }
    }

    if (parts.contains(u"moves"_s)) {
        std::vector<MoveRound> moves;
        for (int round = 0; round < rounds; ++round)
            moves.push_back(moveRound(*window, round));
        const MoveRound move = *std::min_element(
            moves.begin(), moves.end(), [](const MoveRound& a, const MoveRound& b) { return a.stall < b.stall; });
        const int writes = std::max_element(moves.begin(), moves.end(), [](const MoveRound& a, const MoveRound& b) {
                               return a.writes < b.writes;
                           })->writes;
        std::printf("window: %d window moves (%d move events), %d disk writes on the main thread: longest stall %.0f "
                    "ms\n",
                    moveCount, move.moves, writes, move.stall);
        if (writes > 0 || move.stall > stallLimit || move.moves < moveCount) {
            std::fprintf(stderr, "bench-window: the moves above their limits (no disk write, stall %.0f ms, %d events)\n",
                         stallLimit, moveCount);
            within = false;
        }
    }

    if (copying) {
        Bookmark bookmark = testing::bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"user"_s);
        bookmark.name = u"Big"_s;
        testing::run(state->save(bookmark, std::nullopt));
        SessionModel& session = window->session();
        session.connect(bookmark);
        // Connected, with the server's start folder listed.
        waitFor(
            [&] {
                return session.status() == SessionModel::Status::connected()
                       && session.pane(PaneSide::remote).path() == serverHome
                       && session.pane(PaneSide::remote).items().size() == 1;
            },
            "the connection");
        auto* list = window->findChild<TransferQueueList*>();
        if (!list)
            throw std::runtime_error("the window has no queue list");
        TransferQueueModel& queue = *list->queueModel();
        FileTableModel* remoteModel = window->remoteTable()->fileModel();
        FileTableModel* localModel = window->localTable()->fileModel();
        // Both panes at their folders, the one of the big folder listing all of it.
        const auto show = [&](const QString& remote, const QString& local, PaneSide full, const char* what) {
            session.navigateRemote(remote);
            session.navigateLocal(local);
            const FileTableModel& listed = full == PaneSide::local ? *localModel : *remoteModel;
            waitFor(
                [&] {
                    return session.pane(PaneSide::remote).path() == remote && session.pane(PaneSide::local).path() == local
                           && listed.items().size() == entryCount && settled(*remoteModel) && settled(*localModel);
                },
                what);
            settle();
        };
        // Each copy goes into a folder that none of the two listings shows, and its jobs are
        // paused once they are listed.
        show(serverFolder, home, PaneSide::remote, "the server's big folder");
        const double download = copyRound(*window, PaneSide::remote, Command::download, queue);
        state->engineForTests().pauseAll();
        show(serverHome, big, PaneSide::local, "the local big folder");
        const double upload = copyRound(*window, PaneSide::local, Command::upload, queue);
        state->engineForTests().pauseAll();
        std::printf("window: large copy: %d rows uploaded, longest stall %.0f ms (limit %.0f ms)\n", entryCount, upload,
                    stallLimit);
        std::printf("window: large copy: %d rows downloaded, longest stall %.0f ms (limit %.0f ms)\n", entryCount,
                    download, stallLimit);
        if (std::max(upload, download) > stallLimit) {
            std::fprintf(stderr, "bench-window: the large copy above its limit (stall %.0f ms)\n", stallLimit);
            within = false;
        }
    }

    // What the window's memory holds last is in the settings once the application has quit.
    const QRect last = window->geometry();
    window.reset();
    state->quit();
    (void)testing::released(state);
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    const QString saved = QSettings().value(WindowFrameMemory::key(u"main"_s)).toString();
    if (saved != WindowFrameMemory::encode(last)) {
        std::fprintf(stderr, "bench-window: the settings hold the frame %s, not the last one %s\n", qPrintable(saved),
                     qPrintable(WindowFrameMemory::encode(last)));
        within = false;
    }
    return within ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    return bench::runBenchmark("bench-window", [&] { return benchmark(argc, argv); });
}
