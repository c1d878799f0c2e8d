#pragma once

// The transfer queue of the bottom panel: QueueSummary, the strip with the overall progress
// and the queue-wide buttons, and TransferQueueWidget, the list of every job (newest on top)
// with each row's buttons, keys and context menu, or a placeholder while the queue is empty. Both
// follow AppState's queue list and send every control to the engine; neither keeps state.

#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QStackedWidget>
#include <QWidget>

#include "Queue/TransferPresentation.hpp"
#include "Queue/TransferQueueModel.hpp"

class QLabel;
class QProgressBar;
class QPushButton;

namespace pemo {

class AppState;
class TransferQueueList;
class TransferRowDelegate;

class QueueSummary final : public QWidget {
    Q_OBJECT

public:
    explicit QueueSummary(AppState& app, QWidget* parent = nullptr);

    QProgressBar* progressBar() const { return m_bar; }
    QLabel* statusLabel() const { return m_status; }
    // The button of a queue-wide operation.
    QPushButton* button(QueueOperation operation) const;

private:
    void refresh();

    AppState& m_app;
    QProgressBar* m_bar;
    QLabel* m_status;
    QPushButton* m_pauseAll;
    QPushButton* m_resumeAll;
    QPushButton* m_clearFinished;
};

class TransferQueueWidget final : public QStackedWidget {
    Q_OBJECT

public:
    explicit TransferQueueWidget(AppState& app, QWidget* parent = nullptr);

    TransferQueueList* list() const { return m_list; }
    TransferQueueModel* model() const { return m_model; }
    TransferRowDelegate* delegate() const { return m_delegate; }
    QWidget* placeholder() const { return m_placeholder; }
    // The context menu while it is open.
    QMenu* openMenu() const { return m_menu; }

private:
    void refresh();
    void showMenu(const QPoint& position);

    AppState& m_app;
    TransferQueueModel* m_model;
    TransferRowDelegate* m_delegate;
    TransferQueueList* m_list;
    QWidget* m_placeholder;
    QPointer<QMenu> m_menu;
};

} // namespace pemo
