#pragma once

// The desktop the application runs on, as far as the application layer hands things to it:
// opening a file or link with the program the desktop chooses, showing files in the file
// manager, finding a program, and running a script in a terminal window. Tests put a
// recording one behind the seam.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace pemo {

class Platform {
public:
    virtual ~Platform() = default;

    // Hands the file or link to the desktop's default application and returns once the
    // program that chooses it runs; whether one takes it is not checked. Throws PemoError
    // when that program is not installed or cannot be started. Waits for the disk: off the
    // main thread.
    virtual void open(const QUrl& url) = 0;
    // Has the desktop's file manager show the local files selected; without one, or when it
    // refuses, the first file's folder opens. Returns at once, never throws; main thread.
    virtual void reveal(const QStringList& paths) = 0;
    // The absolute path of the program found on PATH; nothing when there is none.
    virtual std::optional<QString> findProgram(const QString& name) = 0;
    // Runs the script (an absolute path) in a new terminal window and returns once the
    // terminal runs; throws PemoError when none is installed or it cannot be started. Nothing
    // but the script's path reaches the terminal's command line. Off the main thread.
    virtual void runInTerminal(const QString& script) = 0;
};

// findProgram(), else PemoError::localFile "“<name>” is not installed.".
QString requireProgram(Platform& platform, const QString& name);

} // namespace pemo
