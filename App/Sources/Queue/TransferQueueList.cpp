/*
 * Serves the keyboard and assistive technology for the queue's list and turns both into one
 * signal. Space, Delete and accessible actions end in run(), which compares the operation with
 * what the row offers at that moment before it emits operationChosen; the list changes no job
 * itself. For assistive technology there is one element for the list and one per row, made on
 * demand and kept by job id. They look the row up in the model at each call, so a
 * TransferQueueModel has to be set before keys or accessibility calls arrive.
 */
#include "Queue/TransferQueueList.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPointer>

#include <algorithm>

#include <map>

#include "Queue/TransferQueueModel.hpp"

namespace pemo {

namespace P = TransferPresentation;

namespace {

// One row for assistive technology, known by its job so that it stays with the job as rows
// come and go above it.
class QueueRowAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    QueueRowAccessible(TransferQueueList* list, QUuid job) : m_list(list), m_job(job) {}

    // Looked up at each call because rows move; -1 once the job has left the queue or the list is
    // destroyed, and isValid() then turns false.
    int row() const { return m_list ? m_list->queueModel()->rowOf(m_job) : -1; }

    bool isValid() const override { return row() >= 0; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_list.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QString text(QAccessible::Text kind) const override
    {
        const QModelIndex index = modelIndex();
        switch (kind) {
        // An invalid index yields an empty variant, so a row that has gone reads as empty text.
        case QAccessible::Name: return index.data(Qt::AccessibleTextRole).toString();
        case QAccessible::Description: return index.data(Qt::AccessibleDescriptionRole).toString();
        default: return {};
        }
    }

    QRect rect() const override
    {
        const QModelIndex index = modelIndex();
        if (!index.isValid())
            return {};
        const QRect area = m_list->visualRect(index);
        // visualRect() is relative to the viewport, while assistive technology expects screen
        // coordinates.
        return QRect(m_list->viewport()->mapToGlobal(area.topLeft()), area.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        const QModelIndex index = modelIndex();
        if (!index.isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        state.focused = m_list->hasFocus() && m_list->currentIndex() == index;
        state.active = m_list->currentIndex() == index;
        // A row scrolled wholly out of the viewport counts as invisible; one that overlaps it by a
        // single pixel does not.
        state.invisible = !m_list->isVisible() || !m_list->viewport()->rect().intersects(m_list->visualRect(index));
        state.offscreen = state.invisible;
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: the action interface is the second base and has its own address inside
        // the object, which a plain this turned into void* would miss.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        // The help text doubles as the action's name and doAction() finds the action by comparing
        // it, so the help texts within one state have to differ.
        for (const RowButton& action : m_list ? m_list->actionsOf(row()) : QList<RowButton>())
            names << action.help;
        return names;
    }
    QString localizedActionName(const QString& name) const override { return name; }
    QString localizedActionDescription(const QString& name) const override
    {
        // Wraps the name in a button only to get its label: the symbol is empty and the operation
        // is remove whichever action is asked about.
        return P::buttonLabel({QString(), name, QueueOperation::remove}, modelIndex().data(Qt::DisplayRole).toString());
    }
    void doAction(const QString& name) override
    {
        for (const RowButton& action : m_list ? m_list->actionsOf(row()) : QList<RowButton>())
            if (action.help == name)
                m_list->run(m_job, action.operation);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QModelIndex modelIndex() const { return m_list ? m_list->queueModel()->index(row()) : QModelIndex(); }

    // Becomes null when the list is destroyed; row() then gives -1 and modelIndex() an invalid
    // index, which the methods above treat as a row that has gone.
    QPointer<TransferQueueList> m_list;
    QUuid m_job;
};

// The list for assistive technology: its children are the rows, in the order shown.
class QueueListAccessible final : public QAccessibleWidget {
public:
    explicit QueueListAccessible(TransferQueueList* list) : QAccessibleWidget(list, QAccessible::List) {}
    ~QueueListAccessible() override
    {
        // The row elements are owned by Qt's accessibility registry, not by the map; deleting by
        // id both unregisters and frees them.
        for (const auto& [job, id] : m_rows)
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return list()->queueModel()->rowCount(); }

    QAccessibleInterface* child(int index) const override
    {
        const TransferSnapshot* snapshot = list()->queueModel()->snapshotAt(index);
        if (!snapshot)
            return nullptr;
        // Cleaning up here keeps the map from growing with every job that ever passed through the
        // queue, at the cost of one pass over the known elements per call.
        dropGoneRows();
        const QUuid job = snapshot->id();
        // The same job gets the same element each time, so a screen reader keeps its place when
        // rows above come or go.
        if (const auto found = m_rows.find(job); found != m_rows.end())
            return QAccessible::accessibleInterface(found->second);
        auto* row = new QueueRowAccessible(list(), job);
        // Registering hands the element over to Qt; from here on the id is what the map needs to
        // find and delete it.
        m_rows.emplace(job, QAccessible::registerAccessibleInterface(row));
        return row;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* row = dynamic_cast<const QueueRowAccessible*>(child);
        // An element that is not one of our rows has no place among the children, hence -1.
        return row ? row->row() : -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QPoint at = list()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = list()->indexAt(at);
        return index.isValid() ? child(index.row()) : nullptr;
    }

private:
    // The cast holds because the factory below makes this element for a TransferQueueList only.
    TransferQueueList* list() const { return static_cast<TransferQueueList*>(widget()); }

    // The elements of jobs that left the queue.
    void dropGoneRows() const
    {
        for (auto it = m_rows.begin(); it != m_rows.end();) {
            if (list()->queueModel()->rowOf(it->first) < 0) {
                // Delete before erasing, since the id is read from the entry that erase()
                // destroys.
                QAccessible::deleteAccessibleInterface(it->second);
                it = m_rows.erase(it);
            } else {
                ++it;
            }
        }
    }

    mutable std::map<QUuid, QAccessible::Id> m_rows;
};

QAccessibleInterface* queueAccessibility(const QString& className, QObject* object)
{
    // Qt asks with the class names along an object's inheritance chain; answering only to the
    // exact one and returning null otherwise leaves other widgets to their own factories.
    if (className == QLatin1String(TransferQueueList::staticMetaObject.className()))
        if (auto* list = qobject_cast<TransferQueueList*>(object))
            return new QueueListAccessible(list);
    return nullptr;
}

} // namespace

TransferQueueList::TransferQueueList(QWidget* parent) : QListView(parent)
{
    installAccessibility();
}

void TransferQueueList::installAccessibility()
{
    // The initialiser of a local static runs once per process, so further lists do not install the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(&queueAccessibility);
        return true;
    }();
    (void)installed;
}

TransferQueueModel* TransferQueueList::queueModel() const
{
    return static_cast<TransferQueueModel*>(model());
}

QList<RowButton> TransferQueueList::actionsOf(int row) const
{
    const TransferSnapshot* snapshot = queueModel()->snapshotAt(row);
    return snapshot ? P::rowActions(snapshot->record.state) : QList<RowButton>();
}

void TransferQueueList::run(const QUuid& job, QueueOperation operation)
{
    // The offer is read again because the state may have moved on since the user saw it: Pause
    // chosen in a menu after the job has finished is dropped unless the new state offers it too.
    const QList<RowButton> offered = actionsOf(queueModel()->rowOf(job));
    if (std::any_of(offered.begin(), offered.end(), [operation](const RowButton& b) { return b.operation == operation; }))
        Q_EMIT operationChosen(job, operation);
}

bool TransferQueueList::event(QEvent* event)
{
    // The menu key opens the menu of the focused row, where a person's eyes are.
    if (event->type() == QEvent::ContextMenu
        && static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
        if (currentIndex().isValid())
            Q_EMIT customContextMenuRequested(visualRect(currentIndex()).center());
        // Consumed even when no row is current, so that the base class does not send a second menu
        // request of its own.
        return true;
    }
    return QListView::event(event);
}

void TransferQueueList::keyPressEvent(QKeyEvent* event)
{
    const TransferSnapshot* focused = queueModel()->snapshotAt(currentIndex().row());
    if (focused && event->modifiers() == Qt::NoModifier) {
        const QList<RowButton> offered = P::rowActions(focused->record.state);
        if (event->key() == Qt::Key_Space) {
            // front() relies on rowActions() returning at least one action for every state.
            run(focused->id(), offered.front().operation);
            return;
        }
        if (event->key() == Qt::Key_Delete) {
            const bool cancels = std::any_of(offered.begin(), offered.end(),
                                             [](const RowButton& b) { return b.operation == QueueOperation::cancel; });
            // When the state offers neither operation, run() emits nothing, yet the key is still
            // consumed.
            run(focused->id(), cancels ? QueueOperation::cancel : QueueOperation::remove);
            return;
        }
    }
    // The menu key itself arrives as a context menu event (above).
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        if (currentIndex().isValid())
            Q_EMIT customContextMenuRequested(visualRect(currentIndex()).center());
        return;
    }
    QListView::keyPressEvent(event);
}

// QListView lays every row out anew after a change of data, which costs the whole queue for
// the few rows of a progress tick. The rows all have one size, so a change only repaints them.
// For a range the base class measures every row of it to find the area to repaint, which for
// a whole queue changing at once (pause all) takes longer than repainting what is visible.
void TransferQueueList::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    // A single row takes the base class's path, which repaints that item and reports the change.
    // The call skips QListView on purpose, as its version would start the layout.
    if (topLeft.row() == bottomRight.row()) {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    viewport()->update();
#if QT_CONFIG(accessibility)
    // The base class would have reported the changed range to assistive technology; as it is
    // bypassed for ranges, the report is made here.
    if (QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent changed(this, QAccessibleTableModelChangeEvent::DataChanged);
        changed.setFirstRow(topLeft.row());
        changed.setFirstColumn(topLeft.column());
        changed.setLastRow(bottomRight.row());
        changed.setLastColumn(bottomRight.column());
        QAccessible::updateAccessibility(&changed);
    }
#endif
}

} // namespace pemo
