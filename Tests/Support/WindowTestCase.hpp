#pragma once

// The prologue that the tests of the real main window share: their settings in a folder of their
// own (setUpWindowTests) for the whole run, and for each test a started application state on
// the session set-up, quit and let go after it. A test class derives from it; an init() or
// cleanup() of its own hides the one here and calls it first or last.
//
// Include as "Support/WindowTestCase.hpp" from a window test (AppTests), which links its code.

#include <QObject>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "Support/SessionTestSupport.hpp"

namespace pemo::testing {

class WindowTestCase : public QObject {
    Q_OBJECT

protected:
    std::unique_ptr<QTemporaryDir> config;
    std::unique_ptr<SessionFixture> fixture;
    // The fixture's state. A test that runs a state of its own here quits and lets it go
    // itself before cleanup(), which then finds this empty.
    std::shared_ptr<AppState> app;

    // The fixture over these seams instead of init()'s defaults.
    void start(std::shared_ptr<SecretStore> keychain, const std::function<void(AppState::Services&)>& adjust = {});

protected Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
};

} // namespace pemo::testing
