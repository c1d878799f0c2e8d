#pragma once

// The application's desktop on Linux: xdg-open for files and links, the file manager's
// D-Bus interface for showing files (revealInFileManager), PATH for programs, and the
// desktop's terminal for scripts (ServerHandOver::terminalCommand). Programs start detached
// with argument vectors only; a program that cannot start throws.

#include "Seams/Platform.hpp"

namespace pemo {

class LinuxPlatform final : public Platform {
public:
    void open(const QUrl& url) override;
    void reveal(const QStringList& paths) override;
    std::optional<QString> findProgram(const QString& name) override;
    void runInTerminal(const QString& script) override;
};

// LinuxPlatform::open for code that was handed no Platform and has no window to report to:
// off the main thread, a program that cannot start only warns.
void openInBackground(const QUrl& url);

} // namespace pemo
