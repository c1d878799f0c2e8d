#pragma once

// The settings window: five tabs over the application state. Every control writes straight
// into the settings; the lists change through the database and are read again.

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>

#include "State/AppState.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;
class QTabWidget;
class QVBoxLayout;

namespace pemo {

class McpSettingsPage;

class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    // What the window leaves to others: the watched checks and the desktop's file manager.
    struct Hooks {
        // The profile's pending changes are no longer announced.
        std::function<void(const QUuid& profileID)> forgetPendingSync;
        // Compares every watched synchronisation of a connected server now.
        std::function<void()> checkAllNow;
        // Shows the file in the file manager; without it the button that would is disabled.
        std::function<void(const QString& path)> reveal;
    };

    explicit SettingsWindow(std::shared_ptr<AppState> app, Hooks hooks = {}, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    McpSettingsPage* aiPage() const { return m_aiPage; }

private:
    QWidget* general();
    QWidget* syncs();
    QWidget* security();
    QWidget* privacy();

    void showSettings();
    void showSyncProfiles();
    void showKnownHosts();
    void changeSettings(const std::function<void(AppSettings&)>& change);

    std::shared_ptr<AppState> m_app;
    Hooks m_hooks;
    QTabWidget* m_tabs = nullptr;
    McpSettingsPage* m_aiPage = nullptr;

    QCheckBox* m_singlePane = nullptr;
    QCheckBox* m_showHidden = nullptr;
    QSpinBox* m_concurrent = nullptr;
    QLabel* m_concurrentLabel = nullptr;
    QComboBox* m_editor = nullptr;
    QCheckBox* m_confirmDeletes = nullptr;
    QCheckBox* m_protectCredentials = nullptr;
    QCheckBox* m_hideWindows = nullptr;
    QVBoxLayout* m_syncRows = nullptr;
    QVBoxLayout* m_hostRows = nullptr;
};

} // namespace pemo
