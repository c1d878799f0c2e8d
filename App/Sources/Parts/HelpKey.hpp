#pragma once

// F1 opens the help from every window of the application. The main windows' menus take the
// key first; in every other window (settings, help, licences, preview, sheets, dialogs) it
// reaches the application's event filter installed here.

#include <QObject>

#include <functional>

namespace pemo {

class HelpKey final : public QObject {
    Q_OBJECT

public:
    // Filters the application's key presses for as long as it lives.
    HelpKey(std::function<void()> openHelp, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_openHelp;
};

} // namespace pemo
