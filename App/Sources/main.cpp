#include <QApplication>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include "Async/Detach.hpp"
#include "Database.hpp"
#include "IconTheme.hpp"
#include "LinuxPlatform.hpp"
#include "Parts/DialogPrompts.hpp"
#include "Parts/Icons.hpp"
#include "Parts/WindowSettings.hpp"
#include "PemoError.hpp"
#include "Prompts/PromptTexts.hpp"
#include "QtTranslations.hpp"
#include "SingleInstance.hpp"
#include "State/AppState.hpp"
#include "Window/AppWindows.hpp"
#include "Window/MainWindows.hpp"

namespace {

// The start-up, the first window once the window memory is read (both off the main thread),
// then the links the program was started with or was handed meanwhile.
QCoro::Task<void> start(std::shared_ptr<pemo::AppState> state, pemo::MainWindows* windows, QStringList urls)
{
    std::optional<QString> failure;
    auto starting = state->start();
    auto reading = pemo::WindowSettings::shared().preload();
    co_await std::move(reading);
    windows->open();
    if (!urls.isEmpty())
        windows->deliver(urls);
    try {
        co_await std::move(starting);
    } catch (...) {
        failure = pemo::userMessage(std::current_exception());
    }
    if (failure) {
        // Without its database and engine the application can do nothing: it says so and ends.
        const QString message = pemo::PromptTexts::startFailed(*failure);
        std::fprintf(stderr, "ftp-pemo: %s\n", qPrintable(message));
        auto telling = state->prompts().ask(pemo::PromptTexts::failure(message), {});
        co_await std::move(telling);
        QCoreApplication::exit(1);
        co_return;
    }
    windows->setReady();
}

// The menu commands' single windows.
pemo::AppWindows singleWindows(const std::shared_ptr<pemo::AppState>& state)
{
    const std::weak_ptr<pemo::AppState> weak = state;
    pemo::AppWindows windows;
    windows.settings = [weak] {
        const std::shared_ptr<pemo::AppState> app = weak.lock();
        if (!app)
            return;
        pemo::SettingsWindow::Hooks hooks;
        hooks.forgetPendingSync = [weak](const QUuid& profileID) {
            if (auto app = weak.lock())
                app->dismissPendingSync(profileID);
        };
        hooks.checkAllNow = [weak] {
            if (auto app = weak.lock())
                pemo::detach(app->checkSyncProfiles(true), {});
        };
        hooks.reveal = [platform = app->platform()](const QString& path) { platform->reveal({path}); };
        pemo::showSettingsWindow(app, std::move(hooks));
    };
    windows.help = [] { pemo::showHelpWindow(); };
    windows.licenses = [] { pemo::showLicensesWindow(); };
    windows.about = [] { pemo::showAboutPanel(); };
    return windows;
}

} // namespace

int main(int argc, char** argv)
{
    // A peer that goes away is an EPIPE error of the write, never the end of the process.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("ftp-pemo"));
    QApplication::setApplicationName(QStringLiteral("ftp-pemo"));
    QApplication::setDesktopFileName(QStringLiteral("ftp-pemo"));

    // One instance per user and database: a later start hands its links over and ends.
    const QStringList urls = app.arguments().mid(1);
    pemo::SingleInstance instance(pemo::PemoDatabase::defaultURL());
    try {
        if (instance.start(urls) == pemo::SingleInstance::Role::handedOver)
            return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ftp-pemo: %s\n", qPrintable(pemo::userMessage(error)));
        return 1;
    }

    pemo::setUpIconTheme();
    pemo::installQtTranslations();
    QApplication::setWindowIcon(pemo::applicationIcon());
    pemo::AppState::Services services;
    services.prompts = std::make_shared<pemo::DialogPrompts>();
    services.platform = std::make_shared<pemo::LinuxPlatform>();
    const std::shared_ptr<pemo::AppState> state = pemo::AppState::create(std::move(services));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&state] { state->quit(); });

    pemo::MainWindows windows(state, singleWindows(state));
    QObject::connect(&instance, &pemo::SingleInstance::urlsReceived, &windows, &pemo::MainWindows::deliver);
    pemo::detach(start(state, &windows, urls), [&state](std::exception_ptr error) { state->reportFailure(error); });
    return app.exec();
}
