#pragma once

// The help window: a searchable list of topics beside the text of the shown one.

#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QScrollArea;
class QVBoxLayout;

namespace pemo {

class HelpWindow : public QWidget {
    Q_OBJECT

public:
    // With updates configured, the topics tell of update checks too.
    explicit HelpWindow(bool updatesConfigured = false, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_search; }
    QListWidget* topicList() const { return m_list; }
    // The id of the topic in the detail area; nothing while the empty-search text is shown.
    std::optional<QString> shownTopicID() const { return m_shown; }
    QWidget* detail() const;

private:
    void showTopics();
    void showDetail();

    QLineEdit* m_search = nullptr;
    QListWidget* m_list = nullptr;
    QScrollArea* m_scroll = nullptr;
    bool m_updatesConfigured;
    std::optional<QString> m_selection = QStringLiteral("start");
    std::optional<QString> m_shown;
};

} // namespace pemo
