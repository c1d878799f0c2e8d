// The queue, its summary strip, the log view and the focus view on the real application
// state, its real engine and the in-memory backend, driven offscreen with QTest: the row
// buttons and menu act on their own job, a running job removed stays as cancelled until its
// work ends, a raised priority changes the start order, the summary follows the queue, the
// log follows new entries and copies what is selected, and focus mode shows the running job.

#include <QtTest>

#include <QAccessible>
#include <QContextMenuEvent>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Database.hpp"
#include "IconTheme.hpp"
#include "L10n.hpp"
#include "Queue/FocusModeView.hpp"
#include "Queue/LogView.hpp"
#include "Queue/QueueControl.hpp"
#include "Queue/TransferQueueList.hpp"
#include "Queue/TransferRowDelegate.hpp"
#include "Queue/TransferViews.hpp"
#include "State/AppState.hpp"
#include "Support/AppTestSupport.hpp"
#include "Support/RunTask.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

namespace P = TransferPresentation;

namespace {

// Lets job bodies copy only when opened and records the order in which they started. A stopped
// body ends at once, unless the gate is set to keep it going until opened, as a copy that
// takes its time to wind down.
class Gate {
public:
    void enter(const QString& name, std::stop_token stop)
    {
        std::unique_lock lock(m_mutex);
        m_started.append(name);
        if (m_windDownSlowly)
            m_opened.wait(lock, [&] { return m_open; });
        else
            m_opened.wait(lock, stop, [&] { return m_open; });
    }
    void windDownSlowly()
    {
        const std::lock_guard lock(m_mutex);
        m_windDownSlowly = true;
    }
    void open()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }
    QStringList started() const
    {
        const std::lock_guard lock(m_mutex);
        return m_started;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_opened;
    bool m_open = false;
    bool m_windDownSlowly = false;
    QStringList m_started;
};

} // namespace

class TransferViewsTests : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder;
    std::shared_ptr<Gate> gate;
    std::shared_ptr<AppState> state;
    Bookmark bookmark;

    QString dbPath() const { return folder->filePath(u"pemo.sqlite"_s); }

    // An upload of a small local file to the in-memory server.
    TransferRecord upload(const QString& name, TransferState stateOfJob = TransferState::pending, int age = 0)
    {
        const QString path = folder->filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(1000, 'x'));
        return TransferRecord{QUuid::createUuid(), bookmark.id, TransferDirection::upload, path, u"/"_s + name, 1000, 0,
                              stateOfJob, TransferPriority::normal, std::nullopt,
                              QDateTime::currentDateTimeUtc().addSecs(age), std::nullopt, std::nullopt, std::nullopt};
    }

    // One job at a time: for the bookmark and by default, so that it holds from the start
    // whichever the engine learns first.
    void runOneAtATime()
    {
        bookmark.maxConcurrentTransfers = 1;
        PemoDatabase db(dbPath());
        db.save(bookmark);
        AppSettings settings;
        settings.defaultConcurrentTransfers = 1;
        db.saveSettings(settings);
    }

    void start()
    {
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto opener = std::make_shared<CountingOpener>();
        state = AppState::create({prompts, opener, std::make_shared<InMemorySecretStore>(),
                                  [gate = gate](const TransferJob& job, TransferJobContext& context) {
                                      gate->enter(fileName(job.record), job.stop);
                                      return runTransfer(job, context);
                                  }});
        testing::run(state->start());
        QTRY_VERIFY_WITH_TIMEOUT(!state->bookmarks().isEmpty(), waitMs);
    }

    const TransferSnapshot* job(const QUuid& id) const
    {
        for (const TransferSnapshot& snapshot : state->transfers())
            if (snapshot.id() == id)
                return &snapshot;
        return nullptr;
    }
    TransferState stateOf(const QUuid& id) const
    {
        const TransferSnapshot* snapshot = job(id);
        return snapshot ? snapshot->record.state : TransferState::cancelled;
    }

    // Clicks a row's button: the first, or the one with that operation.
    static bool clickButton(TransferQueueWidget& queue, const QUuid& id, QueueOperation operation)
    {
        const int row = queue.model()->rowOf(id);
        if (row < 0)
            return false;
        const QRect rowRect = queue.list()->visualRect(queue.model()->index(row));
        const QList<RowButton> buttons = P::rowButtons(queue.model()->snapshotAt(row)->record.state);
        const std::vector<QRect> areas = queue.delegate()->buttonRects(rowRect, buttons.size());
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            if (buttons[i].operation == operation) {
                QTest::mouseClick(queue.list()->viewport(), Qt::LeftButton, {}, areas[size_t(i)].center());
                return true;
            }
        }
        return false;
    }

    // Opens the row's context menu.
    static QMenu* openMenu(TransferQueueWidget& queue, const QUuid& id)
    {
        const int row = queue.model()->rowOf(id);
        const QPoint at = queue.list()->visualRect(queue.model()->index(row)).center();
        Q_EMIT queue.list()->customContextMenuRequested(at);
        return queue.openMenu();
    }

    static QAction* action(QMenu* menu, const QString& title)
    {
        for (QAction* entry : menu->actions())
            if (entry->text() == title)
                return entry;
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase() { setUpIconTheme(); }

    void init()
    {
        folder = std::make_unique<QTemporaryDir>();
        qputenv("PEMO_DB", dbPath().toUtf8());
        gate = std::make_shared<Gate>();
        bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"deploy"_s);
        PemoDatabase(dbPath()).save(bookmark);
    }

    void cleanup()
    {
        // The engine stops what still runs as the state goes.
        gate->open();
        if (state) {
            state->quit();
            QVERIFY(testing::released(state));
        }
    }

    void summaryAndListFollowTheQueue()
    {
        TransferRecord done = upload(u"done.txt"_s, TransferState::completed, -30);
        done.transferredBytes = done.totalBytes;
        TransferRecord broken = upload(u"broken.txt"_s, TransferState::failed, -20);
        broken.errorMessage = u"Permission denied"_s;
        const TransferRecord waiting = upload(u"waiting.txt"_s, TransferState::pending, -10);
        PemoDatabase(dbPath()).saveTransfers({done, broken, waiting});
        start();

        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto& summary = *new QueueSummary(*state, &window);
        auto& queue = *new TransferQueueWidget(*state, &window);
        layout->addWidget(&summary);
        layout->addWidget(&queue);
        window.resize(720, 320);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, waitMs));

        // Restored paused; nothing active: no bar, no status, no Pause all.
        QTRY_COMPARE_WITH_TIMEOUT(queue.model()->rowCount(), 3, waitMs);
        QCOMPARE(queue.currentWidget(), queue.list());
        QCOMPARE(queue.model()->snapshotAt(0)->id(), waiting.id);
        QCOMPARE(queue.model()->snapshotAt(2)->id(), done.id);
        QVERIFY(!summary.progressBar()->isVisible() && !summary.statusLabel()->isVisible());
        QVERIFY(!summary.button(QueueOperation::pauseAll)->isVisible());
        QVERIFY(summary.button(QueueOperation::resumeAll)->isVisible());
        QVERIFY(summary.button(QueueOperation::clearFinished)->isVisible());
        QCOMPARE(summary.button(QueueOperation::resumeAll)->text(), L(u"Alle fortsetzen"_s, u"Resume all"_s));
        QVERIFY(window.grab().save(QStringLiteral(PEMO_BINARY_DIR) + u"/transfer-queue.png"_s));

        // Resume all: both go back to work (held by the gate), the error cleared.
        QTest::mouseClick(summary.button(QueueOperation::resumeAll), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(broken.id), TransferState::running, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(waiting.id), TransferState::running, waitMs);
        QCOMPARE(job(broken.id)->record.errorMessage, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(summary.progressBar()->isVisible(), waitMs);
        QVERIFY(summary.statusLabel()->text().startsWith(L(u"2 aktiv · "_s, u"2 active · "_s)));
        QCOMPARE(summary.progressBar()->accessibleName(), L(u"Gesamtfortschritt"_s, u"Overall progress"_s));
        QVERIFY(summary.button(QueueOperation::pauseAll)->isVisible());
        QVERIFY(!summary.button(QueueOperation::resumeAll)->isVisible());

        // Clear finished drops the completed job only.
        QTest::mouseClick(summary.button(QueueOperation::clearFinished), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(queue.model()->rowCount(), 2, waitMs);
        QCOMPARE(queue.model()->rowOf(done.id), -1);
        QTRY_VERIFY_WITH_TIMEOUT(!summary.button(QueueOperation::clearFinished)->isVisible(), waitMs);
    }

    void rowButtonsActOnTheirOwnJob()
    {
        start();
        TransferQueueWidget queue(*state);
        queue.resize(640, 400);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue, waitMs));
        QVERIFY(queue.currentWidget() == queue.placeholder());

        const QList<TransferRecord> records{upload(u"a.txt"_s), upload(u"b.txt"_s), upload(u"c.txt"_s)};
        state->engineForTests().enqueue(records);
        QTRY_COMPARE_WITH_TIMEOUT(queue.model()->rowCount(), 3, waitMs);
        QCOMPARE(queue.currentWidget(), queue.list());
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(records[0].id), TransferState::running, waitMs);

        QVERIFY(clickButton(queue, records[0].id, QueueOperation::pause));
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(records[0].id), TransferState::paused, waitMs);
        QVERIFY(isActive(stateOf(records[1].id)));
        QVERIFY(isActive(stateOf(records[2].id)));
        // The paused row now offers Resume in place of Pause.
        QTRY_COMPARE_WITH_TIMEOUT(queue.model()->snapshotAt(queue.model()->rowOf(records[0].id))->record.state,
                                  TransferState::paused, waitMs);
        QVERIFY(clickButton(queue, records[0].id, QueueOperation::resume));
        QTRY_VERIFY_WITH_TIMEOUT(isActive(stateOf(records[0].id)), waitMs);

        // Cancel on it cancels it alone.
        QTRY_VERIFY_WITH_TIMEOUT(isActive(queue.model()->snapshotAt(queue.model()->rowOf(records[0].id))->record.state),
                                 waitMs);
        QVERIFY(clickButton(queue, records[0].id, QueueOperation::cancel));
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(records[0].id), TransferState::cancelled, waitMs);
        QVERIFY(isActive(stateOf(records[1].id)));
        QVERIFY(isActive(stateOf(records[2].id)));

        // Once the work may run, the jobs complete and their rows offer removal.
        gate->open();
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(records[1].id), TransferState::completed, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(records[2].id), TransferState::completed, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(queue.model()->snapshotAt(queue.model()->rowOf(records[1].id))->record.state
                                     == TransferState::completed,
                                 waitMs);
        QVERIFY(clickButton(queue, records[1].id, QueueOperation::remove));
        QTRY_COMPARE_WITH_TIMEOUT(queue.model()->rowOf(records[1].id), -1, waitMs);
        QCOMPARE(queue.model()->rowCount(), 2);
        QCOMPARE(stateOf(records[0].id), TransferState::cancelled);
    }

    // Where a row's button is for an operation; no rectangle when the row does not offer it.
    static QPoint buttonCentre(TransferQueueWidget& queue, const QUuid& id, QueueOperation operation)
    {
        const int row = queue.model()->rowOf(id);
        const QList<RowButton> buttons = P::rowButtons(queue.model()->snapshotAt(row)->record.state);
        const std::vector<QRect> areas =
            queue.delegate()->buttonRects(queue.list()->visualRect(queue.model()->index(row)), buttons.size());
        for (qsizetype i = 0; i < buttons.size(); ++i)
            if (buttons[i].operation == operation)
                return areas[size_t(i)].center();
        return {};
    }

    // Controls reach the engine in the order they were sent: once a later priority change
    // shows, anything a button sent before it has been applied.
    void waitForControlsSentSoFar(TransferQueueWidget& queue, const QUuid& id, TransferPriority priority)
    {
        sendToEngine(*state, {QueueOperation::setPriority, id, priority});
        QTRY_VERIFY_WITH_TIMEOUT(!job(id) || job(id)->record.priority == priority, waitMs);
        QVERIFY2(job(id), "the job was removed");
        QTRY_COMPARE_WITH_TIMEOUT(queue.model()->snapshotAt(queue.model()->rowOf(id))->record.priority, priority,
                                  waitMs);
    }

    void aButtonActsOnceOnTheJobItWasPressedFor()
    {
        start();
        TransferQueueWidget queue(*state);
        queue.resize(640, 400);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue, waitMs));
        const QList<TransferRecord> records{upload(u"a.txt"_s), upload(u"b.txt"_s)};
        state->engineForTests().enqueue(records);
        QTRY_COMPARE_WITH_TIMEOUT(queue.model()->rowCount(), 2, waitMs);
        sendToEngine(*state, {QueueOperation::pause, records[0].id});
        QTRY_COMPARE_WITH_TIMEOUT(queue.model()->snapshotAt(queue.model()->rowOf(records[0].id))->record.state,
                                  TransferState::paused, waitMs);
        QWidget* viewport = queue.list()->viewport();

        // Cancel pressed on the paused row; meanwhile the job is cancelled elsewhere and its
        // row offers Remove on the same spot. The release removes nothing.
        const QPoint cancel = buttonCentre(queue, records[0].id, QueueOperation::cancel);
        QTest::mousePress(viewport, Qt::LeftButton, {}, cancel);
        sendToEngine(*state, {QueueOperation::cancel, records[0].id});
        QTRY_COMPARE_WITH_TIMEOUT(queue.model()->snapshotAt(queue.model()->rowOf(records[0].id))->record.state,
                                  TransferState::cancelled, waitMs);
        QCOMPARE(buttonCentre(queue, records[0].id, QueueOperation::remove), cancel);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, cancel);
        waitForControlsSentSoFar(queue, records[0].id, TransferPriority::high);
        QCOMPARE(queue.model()->rowCount(), 2);

        // Pressed on one row, released on the other: neither acts.
        QTest::mousePress(viewport, Qt::LeftButton, {}, buttonCentre(queue, records[0].id, QueueOperation::remove));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, buttonCentre(queue, records[1].id, QueueOperation::cancel));
        waitForControlsSentSoFar(queue, records[1].id, TransferPriority::low);
        QCOMPARE(queue.model()->rowCount(), 2);
        QVERIFY(isActive(stateOf(records[1].id)));

        // A double click on Pause pauses once: the Resume that takes its place is not pressed.
        // (A click, then a press, the double click and a release, as the window system sends them.)
        const QPoint pause = buttonCentre(queue, records[1].id, QueueOperation::pause);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, pause);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, pause);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(records[1].id), TransferState::paused, waitMs);
        waitForControlsSentSoFar(queue, records[1].id, TransferPriority::normal);
        QCOMPARE(stateOf(records[1].id), TransferState::paused);
    }

    // Without a mouse: keys on the focused row, its menu from the keyboard, and for a screen
    // reader each row named by its file, state and progress with the row's operations as its
    // actions.
    void eachRowWorksWithoutAMouse()
    {
        start();
        TransferQueueWidget queue(*state);
        queue.resize(640, 400);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue, waitMs));
        const QList<TransferRecord> records{upload(u"a.txt"_s), upload(u"b.txt"_s)};
        state->engineForTests().enqueue(records);
        QTRY_COMPARE_WITH_TIMEOUT(queue.model()->rowCount(), 2, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(isActive(stateOf(records[0].id)) && isActive(stateOf(records[1].id)), waitMs);
        const auto rowOf = [&queue](const QUuid& id) { return queue.model()->rowOf(id); };
        queue.list()->setFocus();
        queue.list()->setCurrentIndex(queue.model()->index(rowOf(records[0].id)));

        // Space: the row's first button, Pause.
        QTest::keyClick(queue.list(), Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(records[0].id), TransferState::paused, waitMs);
        QVERIFY(isActive(stateOf(records[1].id)));

        // The row for a screen reader.
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(queue.list());
        QVERIFY(list);
        QCOMPARE(list->childCount(), 2);
        QAccessibleInterface* row = list->child(rowOf(records[0].id));
        QVERIFY(row && row->actionInterface());
        QCOMPARE(list->indexOfChild(row), rowOf(records[0].id));
        QTRY_COMPARE_WITH_TIMEOUT(row->text(QAccessible::Name),
                     u"a.txt, "_s + displayName(TransferState::paused) + u", 0 %"_s, waitMs);
        QCOMPARE(row->actionInterface()->actionNames(),
                 (QStringList{L(u"Fortsetzen"_s, u"Resume"_s), L(u"Abbrechen"_s, u"Cancel"_s), P::removeFromListTitle()}));
        row->actionInterface()->doAction(L(u"Fortsetzen"_s, u"Resume"_s));
        QTRY_VERIFY_WITH_TIMEOUT(isActive(stateOf(records[0].id)), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(row->actionInterface()->actionNames().first(), L(u"Pausieren"_s, u"Pause"_s), waitMs);

        // Shift+F10 opens the focused row's menu, which starts with the row's buttons.
        QTest::keyClick(queue.list(), Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY_WITH_TIMEOUT(queue.openMenu(), waitMs);
        QCOMPARE(queue.openMenu()->actions().first()->text(), L(u"Pausieren"_s, u"Pause"_s));
        QAction* cancel = action(queue.openMenu(), L(u"Abbrechen"_s, u"Cancel"_s));
        QVERIFY(cancel);
        cancel->trigger();
        queue.openMenu()->close();
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(records[0].id), TransferState::cancelled, waitMs);
        QVERIFY(isActive(stateOf(records[1].id)));

        // The menu key, as the window system sends it, opens the menu of the focused row.
        queue.list()->setCurrentIndex(queue.model()->index(rowOf(records[1].id)));
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(), queue.list()->mapToGlobal(QPoint()));
        QApplication::sendEvent(queue.list(), &menuKey);
        QTRY_VERIFY_WITH_TIMEOUT(queue.openMenu(), waitMs);
        action(queue.openMenu(), L(u"Pausieren"_s, u"Pause"_s))->trigger();
        queue.openMenu()->close();
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(records[1].id), TransferState::paused, waitMs);

        // Delete cancels; on a finished row it removes.
        QTest::keyClick(queue.list(), Qt::Key_Delete);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(records[1].id), TransferState::cancelled, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(queue.model()->snapshotAt(rowOf(records[1].id))->record.state, TransferState::cancelled, waitMs);
        gate->open();
        std::atomic<bool> idle = false;
        std::jthread waiter([&] {
            state->engineForTests().waitUntilIdle();
            idle = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(idle, waitMs);
        QTest::keyClick(queue.list(), Qt::Key_Delete);
        QTRY_COMPARE_WITH_TIMEOUT(rowOf(records[1].id), -1, waitMs);
    }

    void aRemovedRunningJobStaysCancelledUntilItsWorkEnds()
    {
        gate->windDownSlowly();
        start();
        TransferQueueWidget queue(*state);
        queue.resize(640, 300);
        queue.show();
        const TransferRecord record = upload(u"big.iso"_s);
        state->engineForTests().enqueue({record});
        QTRY_COMPARE_WITH_TIMEOUT(gate->started(), QStringList{u"big.iso"_s}, waitMs);
        // The window lists the job when the engine's list reaches it, which can be after the
        // work has begun.
        QTRY_COMPARE_WITH_TIMEOUT(queue.model()->rowCount(), 1, waitMs);

        QMenu* menu = openMenu(queue, record.id);
        QVERIFY(menu);
        QAction* remove = action(menu, L(u"Aus Liste entfernen"_s, u"Remove from list"_s));
        QVERIFY(remove);
        remove->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(record.id), TransferState::cancelled, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(queue.model()->snapshotAt(0)->record.state, TransferState::cancelled, waitMs);
        // A second removal while the work winds down changes nothing.
        QVERIFY(clickButton(queue, record.id, QueueOperation::remove));
        QTest::qWait(100);
        QCOMPARE(queue.model()->rowCount(), 1);

        // The work ends; the job stays cancelled in the list until removed again.
        // (Waited for off the main thread: removing the partial file asks it for the connection.)
        gate->open();
        std::atomic<bool> idle = false;
        std::jthread waiter([&] {
            state->engineForTests().waitUntilIdle();
            idle = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(idle, waitMs);
        QTest::qWait(50);
        QCOMPARE(queue.model()->rowCount(), 1);
        QVERIFY(clickButton(queue, record.id, QueueOperation::remove));
        QTRY_COMPARE_WITH_TIMEOUT(queue.model()->rowCount(), 0, waitMs);
        QCOMPARE(queue.currentWidget(), queue.placeholder());
    }

    void aRaisedPriorityChangesTheStartOrder()
    {
        runOneAtATime();
        start();
        TransferQueueWidget queue(*state);
        queue.resize(640, 300);
        queue.show();
        const QList<TransferRecord> records{upload(u"first.txt"_s), upload(u"second.txt"_s), upload(u"third.txt"_s)};
        state->engineForTests().enqueue(records);
        QTRY_COMPARE_WITH_TIMEOUT(gate->started(), QStringList{u"first.txt"_s}, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(queue.model()->rowCount(), 3, waitMs);

        QMenu* menu = openMenu(queue, records[2].id);
        QVERIFY(menu);
        QAction* priority = action(menu, L(u"Priorität"_s, u"Priority"_s));
        QVERIFY(priority && priority->menu());
        QStringList entries;
        for (QAction* entry : priority->menu()->actions())
            entries << entry->text();
        QCOMPARE(entries, (QStringList{L(u"Hoch"_s, u"High"_s), u"Normal"_s, L(u"Niedrig"_s, u"Low"_s)}));
        // Only a completed download is revealed.
        QVERIFY(!action(menu, L(u"Im Dateimanager zeigen"_s, u"Show in file manager"_s)));
        priority->menu()->actions().first()->trigger();
        menu->close();
        QTRY_COMPARE_WITH_TIMEOUT(job(records[2].id)->record.priority, TransferPriority::high, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(queue.model()->snapshotAt(0)->record.priority, TransferPriority::high, waitMs);

        gate->open();
        QTRY_COMPARE_WITH_TIMEOUT(gate->started().size(), 3, waitMs);
        QCOMPARE(gate->started(), (QStringList{u"first.txt"_s, u"third.txt"_s, u"second.txt"_s}));
    }

    void theLogFollowsNewEntriesAndCopiesWhatIsSelected()
    {
        start();
        LogView view(*state);
        view.resize(420, 160);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view, waitMs));
        for (int i = 0; i < 40; ++i)
            state->log()->log(u"Übertragen: datei-%1.txt"_s.arg(i), LogEntry::Level::success);
        QTRY_COMPARE_WITH_TIMEOUT(view.logModel()->rowCount(), int(state->log()->entries().size()), waitMs);
        QScrollBar* bar = view.verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0 && bar->value() == bar->maximum(), waitMs);

        // Scrolled back by the user, then a new entry: the newest is in view again.
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        QCOMPARE(bar->value(), 0);
        const QString message = u"Fehler: Verbindung verloren, die Übertragung von bericht.pdf wird später fortgesetzt, "
                                u"sobald der Server wieder antwortet."_s;
        state->log()->log(message, LogEntry::Level::error);
        QTRY_COMPARE_WITH_TIMEOUT(view.logModel()->rowCount(), int(state->log()->entries().size()), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), waitMs);
        const QModelIndex last = view.logModel()->index(view.logModel()->rowCount() - 1);
        QVERIFY(view.viewport()->rect().intersects(view.visualRect(last)));
        // The long message wraps over several lines rather than being cut.
        QVERIFY(view.visualRect(last).height() > 2 * view.fontMetrics().height());
        QVERIFY(view.grab().save(QStringLiteral(PEMO_BINARY_DIR) + u"/log-view.png"_s));

        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(last).center());
        QTest::keySequence(&view, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), message);

        // The row menu copies the message of the row it was opened on, on its own.
        const QModelIndex earlier = view.logModel()->index(view.logModel()->rowCount() - 2);
        view.scrollTo(earlier);
        const QPoint at = view.visualRect(earlier).center();
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
        QApplication::sendEvent(view.viewport(), &menuEvent);
        QVERIFY(view.openMenu());
        QAction* copy = action(view.openMenu(), L(u"Kopieren"_s, u"Copy"_s));
        QVERIFY(copy);
        copy->trigger();
        view.openMenu()->close();
        QCOMPARE(QGuiApplication::clipboard()->text(), view.logModel()->entryAt(earlier.row())->message);

        // Cleared: an empty list, nothing to follow.
        state->log()->clear();
        QTRY_COMPARE_WITH_TIMEOUT(view.logModel()->rowCount(), 0, waitMs);
    }

    void focusModeShowsTheRunningJob()
    {
        runOneAtATime();
        start();
        FocusModeView focus(*state);
        QSignalSpy leave(&focus, &FocusModeView::leaveRequested);
        focus.resize(700, 500);
        focus.show();
        focus.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&focus, waitMs));
        QCOMPARE(focus.titleLabel()->text(), L(u"Keine aktive Übertragung"_s, u"No active transfer"_s));
        QVERIFY(!focus.pauseButton()->isVisible());
        QTest::keyClick(&focus, Qt::Key_Escape);
        QCOMPARE(leave.size(), 1);

        const QList<TransferRecord> records{upload(u"one.bin"_s), upload(u"two.bin"_s), upload(u"three.bin"_s),
                                            upload(u"four.bin"_s)};
        state->engineForTests().enqueue(records);
        QTRY_COMPARE_WITH_TIMEOUT(focus.shownJob(), records[0].id, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(focus.queueLabel()->text(),
                                  L(u"0 weitere aktiv, 3 warten"_s, u"0 more active, 3 waiting"_s), waitMs);
        QCOMPARE(focus.titleLabel()->text(), u"one.bin"_s);
        QVERIFY(focus.queueLabel()->isVisible() && focus.pauseButton()->isVisible());
        QVERIFY(focus.grab().save(QStringLiteral(PEMO_BINARY_DIR) + u"/focus-mode.png"_s));

        // Pause pauses the shown job alone; the next one is shown.
        QTest::mouseClick(focus.pauseButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(records[0].id), TransferState::paused, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(focus.shownJob(), records[1].id, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(focus.queueLabel()->text(),
                                  L(u"0 weitere aktiv, 2 warten"_s, u"0 more active, 2 waiting"_s), waitMs);
        QVERIFY(isActive(stateOf(records[2].id)));

        QTest::mouseClick(focus.cancelButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(records[1].id), TransferState::cancelled, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(focus.shownJob(), records[2].id, waitMs);

        // Nothing running: the idle state.
        sendToEngine(*state, {QueueOperation::pauseAll, {}});
        QTRY_VERIFY_WITH_TIMEOUT(focus.shownJob().isNull(), waitMs);
        QCOMPARE(focus.titleLabel()->text(), L(u"Keine aktive Übertragung"_s, u"No active transfer"_s));
        QVERIFY(!focus.progressBar()->isVisible() && !focus.queueLabel()->isVisible());
        QTest::keyClick(&focus, Qt::Key_Escape);
        QCOMPARE(leave.size(), 2);
    }
};

QTEST_MAIN(TransferViewsTests)
#include "TransferViewsTests.moc"
