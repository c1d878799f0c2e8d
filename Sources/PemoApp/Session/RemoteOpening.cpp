/*
 * Fetches a server file into a newly made cache file for preview or editing, and starts an editor
 * program on a local file. For editing, the server's state is read first, the download follows,
 * and the copy's own date is read last; EditCopy carries the three together. No state is kept
 * between calls.
 */
#include "Session/RemoteOpening.hpp"

#include <QFileInfo>

#include "L10n.hpp"
#include "Session/CacheFolders.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::RemoteOpening {

namespace {

void ignoreProgress(qint64)
{
}

} // namespace

QString downloadForPreview(RemoteFileSystem& fs, const FileItem& item, std::stop_token stop)
{
    const QString path = CacheFolders::freshFile(item.name, u"preview"_s);
    fs.download(item.path, path, 0, &ignoreProgress, stop);
    return path;
}

EditCopy downloadForEditing(RemoteFileSystem& fs, const FileItem& item, std::stop_token stop)
{
    const QString path = CacheFolders::freshFile(item.name, u"edit"_s);
    std::optional<RemoteEditGuard::Snapshot> baseline;
    try {
        // Read before the download, so that a change made on the server while the bytes arrive
        // still differs from the baseline.
        baseline = RemoteEditGuard::currentSnapshot(fs, item.path, stop);
    } catch (...) {
        // A failed read is tolerated, but a stop request has to end the call here instead of
        // passing for an unreadable state.
        throwIfCancelled(stop);
    }
    if (!baseline)
        baseline = RemoteEditGuard::Snapshot{item.size, item.modified};
    fs.download(item.path, path, 0, &ignoreProgress, stop);
    const QDateTime modified = QFileInfo(path).lastModified();
    // A copy whose date cannot be read gives nullopt, not an invalid date.
    return {path, *baseline, modified.isValid() ? std::optional<QDateTime>(modified.toUTC()) : std::nullopt};
}

QString openedForEditingMessage(const QString& remotePath)
{
    return L(u"Zum Bearbeiten geöffnet: "_s + remotePath + u". Beim Speichern wird automatisch hochgeladen."_s,
             u"Opened for editing: "_s + remotePath + u". Saving uploads automatically."_s);
}

std::optional<QString> editorProgram(AppSettings::Editor editor, Platform& platform)
{
    if (editor != AppSettings::Editor::vsCode)
        return std::nullopt;
    return platform.findProgram(u"code"_s);
}

void openWithEditor(ToolRunner& tools, const QString& program, const QString& localPath, std::stop_token stop)
{
    // The path is absolute, so the launcher never reads it as an option.
    runTool(tools, {program, {QFileInfo(localPath).absoluteFilePath()}, std::nullopt, std::nullopt}, stop);
}

} // namespace pemo::RemoteOpening
