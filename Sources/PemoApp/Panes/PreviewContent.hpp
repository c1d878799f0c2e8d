#pragma once

// What the in-application preview shows of a file: its text (the beginning of a long one),
// an image, or a note that it has no preview, with the texts of the preview window.
// read() is blocking: call it off the main thread.

#include <QString>

namespace pemo::PreviewContent {

struct Content {
    enum class Kind { text, image, none, unreadable };

    Kind kind = Kind::none;
    QString path;
    QString name;     // the file's name, the window's title
    QString text;     // the shown text; the reason for unreadable
    bool truncated = false; // the text is only the file's beginning
    qint64 size = 0;
    QString typeName; // the file type as the system names it
};

// The most text that is shown.
constexpr qint64 textLimit = 1024 * 1024;

// Text when the file's beginning is UTF-8 without control characters other than line
// breaks, tabs and form feeds; an image when its type is one; else none.
Content read(const QString& path);

// "There is no preview for this file."
QString noPreviewMessage();
// "<type>, <size>" below it.
QString description(const Content& content);
// "The file cannot be read: <reason>"
QString unreadableMessage(const QString& reason);
// "Showing the first 1 MB of <size>."
QString truncatedNote(const Content& content);
// The image could not be decoded although its type is an image's.
QString undecodableMessage();
// The button that hands the file to the desktop's program for it.
QString openWithDefaultTitle();
QString closeTitle();
// What a screen reader calls the shown text of the file: "Inhalt von „notes.txt“".
QString textName(const QString& name);

} // namespace pemo::PreviewContent
