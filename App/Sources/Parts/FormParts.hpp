#pragma once

// The small parts the windows are built of: the text styles, plain labels, notes with a
// symbol, scrolling pages and sidebar splits.

#include <QFont>
#include <QString>

class QComboBox;
class QLabel;
class QLayout;
class QSplitter;
class QWidget;

class QAbstractScrollArea;

namespace pemo {

// Gives the picker its label for assistive technology. On Linux a combo box is read by its
// current entry, so the label reaches it as a labelled-by relation: a hidden label whose buddy
// it is, as the visible label of a form row is. The picker must have its parent already.
void labelPicker(QComboBox* picker, const QString& label);

// The sizes of text, relative to the body text. Four stand between the common steps
// (smallControl, heading, panelTitle, searchField): the texts that use them keep their size.
enum class TextStyle {
    caption2,     // 75 %
    caption,      // 85 %
    smallControl, // 90 %: the text of a small control
    callout,      // 92 %
    body,
    headline,     // 110 %
    heading,      // 115 %: a heading within running text
    title3,       // 120 %
    panelTitle,   // 130 %: the title over a pane's panel or a question sheet
    title2,       // 135 %
    searchField,  // 140 %: the quick connection's search field
    title,        // 160 %
};
// The size of the style for a body text in base (the application's font by default).
qreal textPoints(TextStyle style, const QFont& base = {});
// base at that size; its weight and everything else stay. (Not called font(): inside a
// widget that name is the widget's own.)
QFont textFont(TextStyle style, const QFont& base = {});

// The caption size of the application's font.
QFont captionFont();
QFont monospaceFont();
QFont captionMonospaceFont();
// Draws the widget's text in the secondary colour (also the text of an edit field).
void setSecondary(QWidget* widget);

// What a plain-text label does besides showing its text.
struct LabelTraits {
    bool wraps = true;
    bool named = false; // the text is its accessible name too
    bool selectable = false;
    bool ignoresMouse = false; // clicks reach the widget under it
};
// A plain-text label, word-wrapping unless the traits say otherwise.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr, LabelTraits traits = {});
// The same in the secondary colour.
QLabel* secondaryLabel(const QString& text);
// A secondary text with its symbol in front.
QWidget* note(const QString& symbol, const QString& text);
// Removes and deletes everything the layout holds.
void clearLayout(QLayout* layout);
// Names the scroll bars of area as the area is named, for a screen reader that reaches them;
// called again whenever the area's name changes.
void nameScrollBars(QAbstractScrollArea* area);
// The content in a frameless scroll area that resizes it to its width, called name.
QWidget* scrollPage(QWidget* content, const QString& name);
// A sidebar (200 to 300 wide) beside a detail area that takes the rest, the split called name.
QSplitter* sidebarSplit(QWidget* sidebar, QWidget* detail, const QString& name);

} // namespace pemo
