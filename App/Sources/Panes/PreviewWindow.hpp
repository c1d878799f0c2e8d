#pragma once

// The in-application preview of one local file: its text, its image scaled to the window,
// or a note that it has none, with a button that hands the file to the desktop's program
// for it. The file is read off the main thread; a newer file replaces the one shown.

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "Panes/PreviewContent.hpp"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace pemo {

class PreviewWindow final : public QDialog {
    Q_OBJECT

public:
    // Open with Default Application hands the file to openFile, the session's way to the
    // desktop's program for it.
    explicit PreviewWindow(std::function<void(const QUrl&)> openFile, QWidget* parent = nullptr);

    // Starts reading the file and shows it when read.
    void showFile(const QString& path);
    const QString& path() const { return m_path; }
    // What is shown, once loaded() came.
    const PreviewContent::Content& content() const { return m_content; }

Q_SIGNALS:
    // The file given last is shown.
    void loaded();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Loaded {
        PreviewContent::Content content;
        QImage image;
    };
    static Loaded load(const QString& path);
    void apply(Loaded result);
    void scaleImage();
    // Reads off the main thread and applies the result while the window still shows path.
    static QCoro::Task<void> runLoad(QPointer<PreviewWindow> window, QString path);

    std::function<void(const QUrl&)> m_openFile;
    QString m_path;
    PreviewContent::Content m_content;
    QImage m_image;

    QStackedWidget* m_pages = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QScrollArea* m_imageArea = nullptr;
    QLabel* m_imageLabel = nullptr;
    QWidget* m_messagePage = nullptr;
    QLabel* m_messageIcon = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_detail = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_open = nullptr;
};

} // namespace pemo
