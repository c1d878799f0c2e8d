#pragma once

// Server files handed to a program of the computer: a copy downloaded for the preview, a copy
// downloaded for editing with the server's state before it (the baseline that the edit
// write-back compares against), and the editor chosen in the settings. Blocking, except
// where it says otherwise: call these off the main thread.

#include <QString>

#include <stop_token>

#include "Models.hpp"
#include "RemoteEditGuard.hpp"
#include "RemoteFileSystem.hpp"
#include "Seams/Platform.hpp"
#include "Seams/ToolRunner.hpp"
#include "TransferModels.hpp"

namespace pemo::RemoteOpening {

// Downloads the server file into a fresh "preview" cache folder; returns the local path.
QString downloadForPreview(RemoteFileSystem& fs, const FileItem& item, std::stop_token stop);

struct EditCopy {
    QString localPath;
    RemoteEditGuard::Snapshot baseline;
    std::optional<QDateTime> localModified; // the copy's date just after the download
};
// The server copy's state (or, when it cannot be read or is missing, the listing's size and
// date), then the download into a fresh "edit" cache folder.
EditCopy downloadForEditing(RemoteFileSystem& fs, const FileItem& item, std::stop_token stop);

// "Opened for editing: <server path>. Saving uploads automatically."
QString openedForEditingMessage(const QString& remotePath);

// The Visual Studio Code launcher on PATH when the settings choose it; nothing otherwise
// (also when it is not installed: the desktop's default application opens the file then).
std::optional<QString> editorProgram(AppSettings::Editor editor, Platform& platform);
// Runs the editor's launcher on the file and waits for it; its failure is thrown.
void openWithEditor(ToolRunner& tools, const QString& program, const QString& localPath, std::stop_token stop);

} // namespace pemo::RemoteOpening
