#pragma once

// The licences window: the credited components beside the licence text of the shown one.

#include <QWidget>

class QLabel;
class QListWidget;
class QPlainTextEdit;

namespace pemo {

class LicensesWindow : public QWidget {
    Q_OBJECT

public:
    explicit LicensesWindow(QWidget* parent = nullptr);

    QListWidget* entryList() const { return m_list; }
    QLabel* entryTitle() const { return m_title; }
    QPlainTextEdit* licenseText() const { return m_text; }

private:
    void showEntry();

    QListWidget* m_list = nullptr;
    QLabel* m_title = nullptr;
    QPlainTextEdit* m_text = nullptr;
};

} // namespace pemo
