#pragma once

// In place of the panes and the bottom panel while the window is in focus mode: the first
// running transfer large, with Pause and Cancel and a line about the rest of the queue, or a
// green check while none runs; and always the button (Escape) that leaves focus mode.

#include <QUuid>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace pemo {

class AppState;

class FocusModeView final : public QWidget {
    Q_OBJECT

public:
    explicit FocusModeView(AppState& app, QWidget* parent = nullptr);

    QLabel* symbolLabel() const { return m_symbol; }
    QLabel* titleLabel() const { return m_title; }
    QProgressBar* progressBar() const { return m_bar; }
    QLabel* progressLabel() const { return m_progress; }
    QLabel* queueLabel() const { return m_queueLine; }
    QPushButton* pauseButton() const { return m_pause; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* leaveButton() const { return m_leave; }
    // The job shown; none while no job runs.
    const QUuid& shownJob() const { return m_shown; }

Q_SIGNALS:
    // The user leaves focus mode; the window turns its session's focus mode off.
    void leaveRequested();

private:
    void refresh();

    AppState& m_app;
    QUuid m_shown;
    QLabel* m_symbol;
    QLabel* m_title;
    QProgressBar* m_bar;
    QLabel* m_progress;
    QLabel* m_queueLine;
    QWidget* m_controls;
    QPushButton* m_pause;
    QPushButton* m_cancel;
    QPushButton* m_leave;
};

} // namespace pemo
