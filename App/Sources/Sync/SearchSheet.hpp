#pragma once

// The folder search sheet of a main window: the title of the side searched and its root,
// the pattern field with Search or Stop, the hits as they come, the status line, Close
// (Escape) and Show in list. Double-clicking a hit, or Show in list, reveals it in its pane
// and closes the sheet. However the sheet goes, a running search stops.

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;

namespace pemo {

class ElidedLabel;
class SearchController;
class SearchHitModel;
class SessionModel;

class SearchSheet final : public QDialog {
    Q_OBJECT

public:
    SearchSheet(std::shared_ptr<SessionModel> session, QWidget* window);
    ~SearchSheet() override;

    SearchController& controller() const { return *m_controller; }
    QLineEdit* patternField() const { return m_pattern; }
    QPushButton* searchButton() const { return m_search; }
    QPushButton* stopButton() const { return m_stop; }
    QListView* hitList() const { return m_hits; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* statusLabel() const { return m_status; }
    QPushButton* closeButton() const { return m_close; }
    QPushButton* showButton() const { return m_show; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    std::shared_ptr<SearchController> m_controller;
    SearchHitModel* m_model = nullptr;
    QLabel* m_title = nullptr;
    ElidedLabel* m_subtitle = nullptr;
    QLineEdit* m_pattern = nullptr;
    QPushButton* m_search = nullptr;
    QPushButton* m_stop = nullptr;
    QListView* m_hits = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_show = nullptr;
};

} // namespace pemo
