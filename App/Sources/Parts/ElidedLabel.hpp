#pragma once

// A one-line plain-text label that shortens its text (in the middle unless told otherwise)
// when it is too narrow and shows the whole text as its tooltip. The text is outside text:
// it shows its controls and line breaks visibly (visibleControls()).

#include <QLabel>

namespace pemo {

class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QString text = QString(), QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return m_fullText; } // as shown, before shortening
    void setElideMode(Qt::TextElideMode mode);

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString m_fullText;
    Qt::TextElideMode m_mode = Qt::ElideMiddle;
};

} // namespace pemo
