#pragma once

// The application's desktop on Linux: xdg-open for files and links, PATH for programs, and
// the desktop's terminal for scripts (ServerHandOver::terminalCommand). Programs start
// detached with argument vectors only, off the main thread.

#include "Platform.hpp"

namespace pemo {

class LinuxPlatform final : public Platform {
public:
    void open(const QUrl& url) override;
    std::optional<QString> findProgram(const QString& name) override;
    void runInTerminal(const QString& script) override;
};

// The desktop of code that was handed no Platform, so that it too starts programs off the
// main thread.
Platform& desktopPlatform();

} // namespace pemo
