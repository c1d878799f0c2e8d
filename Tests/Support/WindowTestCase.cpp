/*
 * Gives each window test a fresh session with an empty in-memory keychain, while the temporary
 * config folder lasts for the whole test class.
 */
#include "Support/WindowTestCase.hpp"

#include <QtTest>

#include "Support/WindowTestSupport.hpp"

namespace pemo::testing {

void WindowTestCase::start(std::shared_ptr<SecretStore> keychain, const std::function<void(AppState::Services&)>& adjust)
{
    fixture = std::make_unique<SessionFixture>(std::move(keychain), adjust);
    app = fixture->state;
}

void WindowTestCase::initTestCase()
{
    config = std::make_unique<QTemporaryDir>();
    setUpWindowTests(*config);
}

void WindowTestCase::init()
{
    start(std::make_shared<InMemorySecretStore>());
}

void WindowTestCase::cleanup()
{
    if (app) {
        app->quit();
        app.reset();
    }
    // On failure QVERIFY returns here, so the old fixture stays until the next start() replaces
    // it.
    QVERIFY(fixture->release());
    fixture.reset();
}

} // namespace pemo::testing
