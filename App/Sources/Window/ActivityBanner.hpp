#pragma once

// The card over the middle of the detail area while the window prepares a transfer: a
// spinner, the preparation's status text (wrapped, never cut) and Cancel. The window shows it
// for as long as its session has an activity text and wires Cancel to the session.

#include <QWidget>

class QLabel;
class QPushButton;

namespace pemo {

class ActivityBanner final : public QWidget {
    Q_OBJECT

public:
    explicit ActivityBanner(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    QPushButton* cancelButton() const { return m_cancel; }

    // As wide as the text needs up to the card's limit, as high as its lines then need.
    QSize sizeHint() const override;

Q_SIGNALS:
    void cancelRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_text;
    QPushButton* m_cancel;
};

} // namespace pemo
