#pragma once

// Above the panes of a connected window: one row per watched synchronisation of its bookmark
// with changes waiting, each with Preview… and a dismiss button, over an orange tint. Empty,
// and taking no space, otherwise.

#include <QList>
#include <QWidget>

#include <memory>

class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace pemo {

class AppState;
class SessionModel;

class PendingSyncBanner final : public QWidget {
    Q_OBJECT

public:
    PendingSyncBanner(std::shared_ptr<AppState> app, std::shared_ptr<SessionModel> session, QWidget* parent = nullptr);

    // The texts of the rows shown, in order.
    QStringList lines() const;
    // Preview… and dismiss of each row, in order.
    const QList<QPushButton*>& previewButtons() const { return m_previews; }
    const QList<QToolButton*>& dismissButtons() const { return m_dismisses; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    std::shared_ptr<AppState> m_app;
    std::shared_ptr<SessionModel> m_session;
    QVBoxLayout* m_rows = nullptr;
    QList<QPushButton*> m_previews;
    QList<QToolButton*> m_dismisses;
    QStringList m_lines;
};

} // namespace pemo
