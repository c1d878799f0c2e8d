#pragma once

// The small parts the settings, help and licences windows are built of: text styles, plain
// labels, notes with a symbol, scrolling pages and sidebar splits.

#include <QFont>
#include <QString>

class QComboBox;
class QLabel;
class QLayout;
class QSplitter;
class QWidget;

namespace pemo {

// Gives the picker its label for assistive technology. On Linux a combo box is read by its
// current entry, so the label reaches it as a labelled-by relation: a hidden label whose buddy
// it is, as the visible label of a form row is. The picker must have its parent already.
void labelPicker(QComboBox* picker, const QString& label);

// The caption size, about 85 % of the body text.
QFont captionFont();
QFont monospaceFont();
QFont captionMonospaceFont();
// Draws the widget's text in the secondary colour (also the text of an edit field).
void setSecondary(QWidget* widget);

// A word-wrapping plain-text label.
QLabel* plainLabel(const QString& text);
// The same in the secondary colour.
QLabel* secondaryLabel(const QString& text);
// A secondary text with its symbol in front.
QWidget* note(const QString& symbol, const QString& text);
// Removes and deletes everything the layout holds.
void clearLayout(QLayout* layout);
// The content in a frameless scroll area that resizes it to its width, called name.
QWidget* scrollPage(QWidget* content, const QString& name);
// A sidebar (200 to 300 wide) beside a detail area that takes the rest, the split called name.
QSplitter* sidebarSplit(QWidget* sidebar, QWidget* detail, const QString& name);

} // namespace pemo
