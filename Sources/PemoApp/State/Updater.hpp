#pragma once

// Software updates. This build carries no update framework, so the model is never
// configured: it has no updater controller, starts nothing, and the update menu item and
// the settings' update section stay absent. Everything else works the same.

#include <QObject>

namespace pemo {

class UpdaterModel final : public QObject {
    Q_OBJECT

public:
    // The one instance, made on first use; lives on the main thread.
    static UpdaterModel& shared();

    // Whether an update framework with its feed and signing key is present.
    static bool isConfigured() { return false; }

    bool hasController() const { return false; }
    // A check may be started now; never without a controller.
    bool canCheck() const { return false; }
    bool started() const { return m_started; }

    // From every main window as it is first shown: starts the updater once per process, and
    // never without a controller.
    void startOnce();
    // A user-initiated check; nothing without a controller.
    void check() {}

Q_SIGNALS:
    void canCheckChanged();

private:
    UpdaterModel() = default;

    bool m_started = false;
};

} // namespace pemo
