#pragma once

// The application's single windows, opened by the menu commands: each is created on first
// use, then raised again.

#include <functional>
#include <memory>

#include "Settings/SettingsWindow.hpp"
#include "State/AppState.hpp"

class QWidget;

namespace pemo {

// The windows the application shows besides its main windows; each may be unset.
struct AppWindows {
    std::function<void()> newWindow;
    std::function<void()> settings;
    std::function<void()> help;
    std::function<void()> licenses;
    std::function<void()> about;
};

class HelpWindow;
class LicensesWindow;

SettingsWindow* showSettingsWindow(const std::shared_ptr<AppState>& app, SettingsWindow::Hooks hooks = {});
HelpWindow* showHelpWindow(bool updatesConfigured = false);
LicensesWindow* showLicensesWindow();
// The standard About box with the credits; not modal.
QWidget* showAboutPanel(QWidget* parent = nullptr);

} // namespace pemo
