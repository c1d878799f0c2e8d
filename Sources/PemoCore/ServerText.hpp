#pragma once

#include <QString>

namespace pemo {

// The most characters of outside text (a server's message) that go into one message.
inline constexpr qsizetype maxServerTextLength = 300;

// The text on one line: every line break (CR LF counting as one) and tab becomes a space;
// terminal escape sequences (ESC or a C1 control with what belongs to it), other control
// characters (C0, DEL, C1) and the bidirectional controls (embeddings, overrides and isolates,
// U+202A–U+202E, U+2066–U+2069, and the marks U+200E, U+200F, U+061C) are dropped. Nothing
// else changes.
QString singleLineText(const QString& text);

// Outside text of several lines (a log message, a tooltip) as a view shows it: each
// bidirectional control as "<U+XXXX>", so that a name in it cannot turn itself round on
// screen ("invoice" U+202E "txt.exe" reading "invoiceexe.txt") nor the words shown after it.
// Nothing else changes.
QString visibleDirectionControls(const QString& text);

// An outside name or path as every view, title and question shows it: every control character
// (C0 with the line feed, DEL, C1) and every bidirectional control as "<U+XXXX>", so that a
// name of several lines or one that reorders itself on screen reads as what it is. Nothing
// else changes.
QString visibleControls(const QString& text);

// Outside text as a tooltip shows it, character for character, its direction controls visible.
// Tooltips take text that looks
// like markup (a file named "<b>x</b>", an image tag in a bookmark's notes) as rich text, so such
// text goes as an escaped paragraph that keeps its line breaks.
QString plainToolTip(const QString& text);

// Outside text made fit to be shown inside a message of this system: singleLineText(),
// trimmed, and cut to maxServerTextLength characters, the last of them "…", when longer.
QString boundedServerText(const QString& text);
// As boundedServerText(), with the blanks at its ends kept.
QString boundedServerLine(const QString& text);

} // namespace pemo
