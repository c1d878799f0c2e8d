#pragma once

// The texts that register the command-line helper with an AI application: a command line for
// a terminal and a configuration file entry.

#include <QString>

namespace pemo {

// The helper that lies beside the application's executable, as a plain path.
QString mcpHelperPath();

// claude mcp add --scope user ftp-pemo -- '<path>' mcp, the path single-quoted for a shell.
QString registrationCommand(const QString& helperPath);

// {"mcpServers": {"ftp-pemo": {"args": ["mcp"], "command": <path>}}}, pretty-printed with
// sorted keys and unescaped slashes; empty when it cannot be written.
QString registrationJson(const QString& helperPath);

} // namespace pemo
