/*
 * Ties the queue's widgets to the application state in a circle. AppState's transfersChanged makes
 * the summary and the queue widget read the state again, and what the user chooses goes out as a
 * command through sendToEngine(), except for revealing a file, which goes to the platform. The
 * click handlers do not touch the display themselves; it follows with the next refresh(). Both
 * constructors build their children first, then connect, then call refresh() once for the state
 * that already exists.
 */
#include "Queue/TransferViews.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Parts/FormParts.hpp"
#include "Parts/Icons.hpp"
#include "Queue/QueueControl.hpp"
#include "Queue/TransferQueueList.hpp"
#include "Queue/TransferRowDelegate.hpp"
#include "State/AppState.hpp"

namespace pemo {

namespace P = TransferPresentation;

namespace {

// Repaints the row under the pointer as it moves, so that a row's button shows its hover.
class HoverRepaint final : public QObject {
public:
    // The filter sits on the viewport because that is the widget which receives the list's mouse
    // events. The list owns this object, so nobody has to keep or delete it.
    explicit HoverRepaint(QListView* list) : QObject(list), m_list(list) { list->viewport()->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseMove || event->type() == QEvent::Leave) {
            // When the pointer leaves there is no row under it, and the invalid index makes the
            // code below repaint just the row left behind.
            const QModelIndex now = event->type() == QEvent::MouseMove
                                        ? m_list->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint())
                                        : QModelIndex();
            // The row last under the pointer is repainted too, or its button would keep the
            // highlight after the pointer moved to another row.
            if (m_last.isValid())
                m_list->viewport()->update(m_list->visualRect(m_last));
            if (now.isValid())
                m_list->viewport()->update(m_list->visualRect(now));
            m_last = now;
        }
        // The event is only watched; false lets the list handle it as usual.
        return false;
    }

private:
    QListView* m_list;
    // A persistent index follows its row when others are inserted or removed above it, and turns
    // invalid when the row itself goes, so the right area is repainted.
    QPersistentModelIndex m_last;
};

} // namespace

// ---- QueueSummary ---------------------------------------------------------------------------

QueueSummary::QueueSummary(AppState& app, QWidget* parent)
    : QWidget(parent), m_app(app), m_bar(new QProgressBar(this)), m_status(new QLabel(this)),
      m_pauseAll(new QPushButton(this)), m_resumeAll(new QPushButton(this)), m_clearFinished(new QPushButton(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addStretch();
    m_bar->setFixedWidth(110);
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    // Plain text, so that characters which look like markup are shown as they are.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(textFont(TextStyle::caption, m_status->font()));
    m_status->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_bar, 0, Qt::AlignVCenter);
    layout->addWidget(m_status, 0, Qt::AlignVCenter);
    for (auto [button, operation] : {std::pair{m_pauseAll, QueueOperation::pauseAll},
                                     std::pair{m_resumeAll, QueueOperation::resumeAll},
                                     std::pair{m_clearFinished, QueueOperation::clearFinished}}) {
        layout->addWidget(button, 0, Qt::AlignVCenter);
        // Each handler holds its own copy of the operation. The id is left empty because these
        // operations concern the whole queue, not one job.
        connect(button, &QPushButton::clicked, this, [this, operation = operation] { sendToEngine(m_app, {operation, {}}); });
    }
    connect(&app, &AppState::transfersChanged, this, &QueueSummary::refresh);
    refresh();
}

QPushButton* QueueSummary::button(QueueOperation operation) const
{
    switch (operation) {
    case QueueOperation::pauseAll:
        return m_pauseAll;
    case QueueOperation::resumeAll:
        return m_resumeAll;
    case QueueOperation::clearFinished:
        return m_clearFinished;
    // Operations for a single job have no button here; refresh() asks only for the three above, so
    // it can use the result without a test.
    default:
        return nullptr;
    }
}

void QueueSummary::refresh()
{
    const QueueFigures& figures = m_app.transferFigures();
    const QueueTotals totals = P::totals(figures);
    const bool active = totals.active > 0;
    m_bar->setVisible(active);
    m_status->setVisible(active);
    if (active) {
        // The bar runs from 0 to 1000 for finer steps than percent, and the rest is cut off:
        // 0.4567 becomes 456.
        m_bar->setValue(int(P::overallFraction(totals) * 1000));
        m_bar->setAccessibleName(P::overallProgressLabel());
        m_status->setText(P::summaryText(totals));
    }
    // The list says which buttons apply and with what title. A button missing from it is hidden
    // and keeps its old title until it is shown again.
    const QList<SummaryButton> shown = P::summaryButtons(figures);
    for (QueueOperation operation : {QueueOperation::pauseAll, QueueOperation::resumeAll, QueueOperation::clearFinished}) {
        QPushButton* control = button(operation);
        const auto found = std::find_if(shown.begin(), shown.end(),
                                        [operation](const SummaryButton& entry) { return entry.operation == operation; });
        control->setVisible(found != shown.end());
        if (found != shown.end()) {
            control->setText(found->title);
            control->setAccessibleName(found->title);
        }
    }
}

// ---- TransferQueueWidget --------------------------------------------------------------------

TransferQueueWidget::TransferQueueWidget(AppState& app, QWidget* parent)
    : QStackedWidget(parent), m_app(app), m_model(new TransferQueueModel(this)), m_delegate(new TransferRowDelegate(this)),
      m_list(new TransferQueueList(this)), m_placeholder(new QWidget(this))
{
    auto* layout = new QVBoxLayout(m_placeholder);
    layout->addStretch();
    auto* symbol = new QLabel(m_placeholder);
    symbol->setPixmap(symbolIcon(P::emptySymbol()).pixmap(40, 40));
    // The picture has no text of its own, so a screen reader is given the title for it.
    symbol->setAccessibleName(P::emptyTitle());
    symbol->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(P::emptyTitle(), m_placeholder);
    QFont titleFont = textFont(TextStyle::title3, title->font());
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    auto* description = new QLabel(P::emptyDescription(), m_placeholder);
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    description->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(symbol);
    layout->addWidget(title);
    layout->addWidget(description);
    layout->addStretch();

    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    // Lets the view measure one row and take its height for all of them, which holds because the
    // delegate's sizeHint() does not look at the job.
    m_list->setUniformItemSizes(true);
    // A large batch of new jobs is laid out over several event loop turns.
    m_list->setLayoutMode(QListView::Batched);
    // Counted in rows: 50000 new jobs are laid out in three turns of 20000, 20000 and 10000.
    m_list->setBatchSize(20000);
    // Rows cannot be selected, but there is still a current row, and that is the one the keys act
    // on.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Without tracking, moves arrive only while a mouse button is held, and HoverRepaint would not
    // see the pointer pass over the rows.
    m_list->setMouseTracking(true);
    // A right click then raises customContextMenuRequested, the signal the list also emits for the
    // keyboard, so showMenu() serves both.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setAccessibleName(P::queueListLabel());
    new HoverRepaint(m_list);
    connect(m_list, &QWidget::customContextMenuRequested, this, &TransferQueueWidget::showMenu);
    connect(m_delegate, &TransferRowDelegate::buttonPressed, this,
            [this](const QUuid& id, QueueOperation operation) { sendToEngine(m_app, {operation, id}); });
    connect(m_list, &TransferQueueList::operationChosen, this,
            [this](const QUuid& id, QueueOperation operation) { sendToEngine(m_app, {operation, id}); });

    addWidget(m_placeholder);
    addWidget(m_list);
    connect(&app, &AppState::transfersChanged, this, &TransferQueueWidget::refresh);
    refresh();
}

void TransferQueueWidget::refresh()
{
    // The model is filled first, as the choice of page below depends on its new row count.
    m_model->setQueue(m_app.transfers());
    setCurrentWidget(m_model->rowCount() == 0 ? m_placeholder : static_cast<QWidget*>(m_list));
}

void TransferQueueWidget::showMenu(const QPoint& position)
{
    // The position is in viewport coordinates. Over empty space indexAt() gives an invalid index
    // with row -1, and no menu opens.
    const TransferSnapshot* snapshot = m_model->snapshotAt(m_list->indexAt(position).row());
    if (!snapshot)
        return;
    // The menu acts on the job of the row it was opened on, whatever that job does meanwhile.
    const TransferRecord record = snapshot->record;
    const RowMenu entries = P::rowMenu(record);
    auto* menu = new QMenu(this);
    // popup() returns at once, so the menu cannot be a local object; it deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // First what the row's buttons do, so that the keyboard reaches them too.
    for (const RowButton& button : P::rowButtons(record.state)) {
        if (button.operation == QueueOperation::remove)
            continue; // the menu's own entry below
        // Goes through the list's run(), which checks again at the moment of choice, since the
        // job's state may have changed while the menu was open.
        menu->addAction(button.help, this,
                        [this, id = record.id, operation = button.operation] { m_list->run(id, operation); });
    }
    // A job whose only button is remove has added nothing so far, and the menu then starts without
    // a separator.
    if (!menu->isEmpty())
        menu->addSeparator();
    QMenu* priorities = menu->addMenu(entries.priorityTitle);
    for (const RowMenu::PriorityEntry& entry : entries.priorities)
        priorities->addAction(entry.title, this, [this, id = record.id, priority = entry.priority] {
            sendToEngine(m_app, {QueueOperation::setPriority, id, priority});
        });
    if (entries.revealTitle)
        menu->addAction(*entries.revealTitle, this, [this, path = record.localPath] {
            // The platform is fetched when the entry is chosen, and without one the entry does
            // nothing.
            if (const std::shared_ptr<Platform>& platform = m_app.platform())
                platform->reveal({path});
        });
    // Sent directly rather than through run(), because this entry is in the menu in every state,
    // whether or not the row's own actions include it.
    menu->addAction(entries.removeTitle, this, [this, id = record.id] { sendToEngine(m_app, {QueueOperation::remove, id}); });
    m_menu = menu;
    menu->popup(m_list->viewport()->mapToGlobal(position));
}

} // namespace pemo
