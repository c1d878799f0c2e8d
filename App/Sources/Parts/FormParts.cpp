/*
 * Makes the fonts, labels and containers that the windows share. Font sizes are a factor times the
 * size of a base font, and the caption and monospace fonts read the application's font at each
 * call, so a font made earlier does not follow a later change. Apart from a label given a parent,
 * the widgets returned have none and belong to the caller until a layout or container takes them.
 */
#include "Parts/FormParts.hpp"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>

#include "Parts/Icons.hpp"

namespace pemo {

namespace {

// There is no default case, so that a compiler can warn of a style left out. body leaves the
// switch and gets 1.0.
qreal factor(TextStyle style)
{
    switch (style) {
    case TextStyle::caption2: return 0.75;
    case TextStyle::caption: return 0.85;
    case TextStyle::smallControl: return 0.9;
    case TextStyle::callout: return 0.92;
    case TextStyle::body: break;
    case TextStyle::headline: return 1.1;
    case TextStyle::heading: return 1.15;
    case TextStyle::title3: return 1.2;
    case TextStyle::panelTitle: return 1.3;
    case TextStyle::title2: return 1.35;
    case TextStyle::searchField: return 1.4;
    case TextStyle::title: return 1.6;
    }
    return 1.0;
}

qreal captionPoints()
{
    return textPoints(TextStyle::caption, QApplication::font());
}

} // namespace

// A base of 10 points gives 12 for title3 and 8.5 for caption. The base must have its size in
// points: for a font sized in pixels pointSizeF() is -1.
qreal textPoints(TextStyle style, const QFont& base)
{
    return base.pointSizeF() * factor(style);
}

QFont textFont(TextStyle style, const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(textPoints(style, base));
    return font;
}

QFont captionFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(captionPoints());
    return font;
}

QFont monospaceFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font may come in another size, so it is brought to that of the
    // application's font.
    font.setPointSizeF(QApplication::font().pointSizeF());
    return font;
}

QFont captionMonospaceFont()
{
    QFont font = monospaceFont();
    font.setPointSizeF(captionPoints());
    return font;
}

// Labels draw with WindowText, edit fields with Text, so both are set. PlaceholderText itself
// stays as it is, so a second call changes nothing.
void setSecondary(QWidget* widget)
{
    QPalette palette = widget->palette();
    const QColor secondary = palette.color(QPalette::PlaceholderText);
    palette.setColor(QPalette::WindowText, secondary);
    palette.setColor(QPalette::Text, secondary);
    widget->setPalette(palette);
}

void labelPicker(QComboBox* picker, const QString& label)
{
    picker->setAccessibleName(label);
    auto* spoken = new QLabel(label, picker->parentWidget());
    spoken->setTextFormat(Qt::PlainText);
    spoken->setBuddy(picker);
    spoken->hide();
    // The label is a child of the picker's parent, not of the picker. Without this it would
    // outlive a picker that is removed on its own.
    QObject::connect(picker, &QObject::destroyed, spoken, &QObject::deleteLater);
}

QLabel* plainLabel(const QString& text, QWidget* parent, LabelTraits traits)
{
    auto* label = new QLabel(parent);
    // The default format guesses whether a text is rich; fixed to plain, markup in it shows as
    // typed.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (traits.wraps)
        label->setWordWrap(true);
    if (traits.named)
        label->setAccessibleName(text);
    if (traits.selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (traits.ignoresMouse)
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QLabel* secondaryLabel(const QString& text)
{
    QLabel* label = plainLabel(text);
    setSecondary(label);
    return label;
}

QWidget* note(const QString& symbol, const QString& text)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel;
    icon->setPixmap(symbolIcon(symbol).pixmap(16, 16));
    icon->setAlignment(Qt::AlignTop);
    icon->setAccessibleName(text);
    layout->addWidget(icon);
    layout->addWidget(secondaryLabel(text), 1);
    return row;
}

void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Deleted later, so that a handler of this very widget can clear the layout it sits in.
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

QWidget* scrollPage(QWidget* content, const QString& name)
{
    auto* scroll = new QScrollArea;
    scroll->setAccessibleName(name);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    // Needs the accessible name set above, since it copies it to the bars.
    nameScrollBars(scroll);
    return scroll;
}

void nameScrollBars(QAbstractScrollArea* area)
{
    for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
        bar->setAccessibleName(area->accessibleName());
}

QSplitter* sidebarSplit(QWidget* sidebar, QWidget* detail, const QString& name)
{
    sidebar->setMinimumWidth(200);
    sidebar->setMaximumWidth(300);
    auto* split = new QSplitter;
    split->setAccessibleName(name);
    split->addWidget(sidebar);
    split->addWidget(detail);
    // Index 1 is the detail: it takes the extra width when the window grows. The sidebar starts at
    // about 260, within its limits of 200 and 300, and cannot be dragged shut.
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    split->setSizes({260, 600});
    return split;
}

} // namespace pemo
