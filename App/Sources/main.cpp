#include <QApplication>

#include <csignal>
#include <memory>

#include "AppState.hpp"
#include "Detach.hpp"
#include "DialogPrompts.hpp"
#include "IconTheme.hpp"
#include "LinuxPlatform.hpp"

int main(int argc, char** argv)
{
    // A peer that goes away is an EPIPE error of the write, never the end of the process.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("ftp-pemo"));
    QApplication::setApplicationName(QStringLiteral("ftp-pemo"));
    pemo::setUpIconTheme();

    pemo::AppState::Services services;
    services.prompts = std::make_shared<pemo::DialogPrompts>();
    services.platform = std::make_shared<pemo::LinuxPlatform>();
    const std::shared_ptr<pemo::AppState> state = pemo::AppState::create(std::move(services));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&state] { state->quit(); });
    pemo::detach(state->start(), [&state](std::exception_ptr error) { state->reportFailure(error); });
    return app.exec();
}
