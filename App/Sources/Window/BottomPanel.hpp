#pragma once

// The panel under the panes: the queue and log tabs bound to the window's session, the
// header with the tab's own controls (the queue summary, or Export and Clear for the log) and
// the button that hides the panel. It keeps no state: tab and visibility are the session's.

#include <QWidget>

#include <memory>

class QPushButton;
class QStackedWidget;
class QTabWidget;
class QToolButton;

namespace pemo {

class AppState;
class QueueSummary;
class SessionModel;

class BottomPanel final : public QWidget {
    Q_OBJECT

public:
    BottomPanel(std::shared_ptr<AppState> app, std::shared_ptr<SessionModel> session, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    QueueSummary* summary() const { return m_summary; }
    QPushButton* exportButton() const { return m_export; }
    QPushButton* clearButton() const { return m_clear; }
    QToolButton* hideButton() const { return m_hide; }

private:
    void follow();

    std::shared_ptr<AppState> m_app;
    std::shared_ptr<SessionModel> m_session;
    QTabWidget* m_tabs;
    QStackedWidget* m_controls;
    QueueSummary* m_summary;
    QPushButton* m_export;
    QPushButton* m_clear;
    QToolButton* m_hide;
};

} // namespace pemo
