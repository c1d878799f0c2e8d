/*
 * Builds the texts from the helper path handed in; nothing is run or written to disk here.
 */
#include "Settings/McpRegistration.hpp"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

using namespace Qt::Literals::StringLiterals;

namespace pemo {

QString mcpHelperPath()
{
    return QCoreApplication::applicationDirPath() + u"/pemo"_s;
}

QString registrationCommand(const QString& helperPath)
{
    QString quoted = helperPath;
    // Inside single quotes a shell takes everything literally but the quote itself, so each one
    // closes the string, adds an escaped quote and reopens it: /opt/it's/pemo becomes
    // '/opt/it'\''s/pemo'.
    quoted.replace(u"'"_s, u"'\\''"_s);
    return u"claude mcp add --scope user ftp-pemo -- '"_s + quoted + u"' mcp"_s;
}

QString registrationJson(const QString& helperPath)
{
    // nlohmann::json keeps its keys sorted, which puts "args" before "command".
    nlohmann::json server;
    server["args"] = nlohmann::json::array({"mcp"});
    server["command"] = helperPath.toStdString();
    nlohmann::json root;
    root["mcpServers"]["ftp-pemo"] = server;
    try {
        return QString::fromStdString(root.dump(2));
    } catch (const nlohmann::json::exception&) {
        return QString();
    }
}

} // namespace pemo
