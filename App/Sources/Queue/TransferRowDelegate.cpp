/*
 * Paints a queue row and answers the mouse over its buttons, with one geometry for both: painting,
 * clicks and tooltips take the button places from buttonRects(), so they agree as long as they
 * pass the same row rectangle and state. The job's snapshot is read from the model at each call,
 * and the only thing kept between calls is the button pressed, which waits for its release.
 * sizeHint() reserves the tallest content paint() can draw, and paint() centres anything shorter.
 * An accepted click leaves as buttonPressed; the delegate changes no job.
 */
#include "Queue/TransferRowDelegate.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>
#include <QTextLayout>
#include <QToolTip>

#include "Parts/FormParts.hpp"
#include "Parts/Tints.hpp"
#include "Queue/TransferQueueModel.hpp"

namespace pemo {

namespace {

constexpr int horizontalMargin = 8;
constexpr int verticalMargin = 4; // the row's 2 points and as much again between rows
constexpr int spacing = 10;
constexpr int lineSpacing = 3;
constexpr int symbolSize = 22;
constexpr int buttonSize = 22;
constexpr int buttonSpacing = 4;
constexpr int barHeight = 6;

const TransferSnapshot* snapshotOf(const QModelIndex& index)
{
    // The cast gives null for an invalid index and for another model, a proxy included; paint()
    // then draws nothing, so the view has to use the queue model directly.
    const auto* model = qobject_cast<const TransferQueueModel*>(index.model());
    return model ? model->snapshotAt(index.row()) : nullptr;
}

// At most two lines of the text in the rectangle, the second cut with an ellipsis.
void drawTwoLines(QPainter* painter, const QRect& rect, const QFont& font, const QString& text)
{
    // Measuring uses the font passed in, but the second line is drawn with the painter's own, so
    // the caller sets the same font on the painter first.
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaking inside a word where needed keeps a long path or address from running past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (!first.isValid()) {
        layout.endLayout();
        return;
    }
    first.setLineWidth(rect.width());
    first.setPosition(QPointF(0, 0));
    // The second line is laid out only to learn where the first one broke. If the break comes
    // after 30 of 70 characters, rest is 30 and the remaining 40 are cut to one line with an
    // ellipsis.
    QTextLine second = layout.createLine();
    qsizetype rest = -1;
    if (second.isValid()) {
        second.setLineWidth(rect.width());
        second.setPosition(QPointF(0, first.height()));
        rest = second.textStart();
    }
    layout.endLayout();
    first.draw(painter, rect.topLeft());
    if (rest >= 0) {
        // simplified() drops the space left at the break and turns line breaks into spaces, so the
        // tail stays on one line.
        const QString tail = metrics.elidedText(text.mid(rest).simplified(), Qt::ElideRight, rect.width());
        painter->drawText(QRect(rect.left(), rect.top() + int(first.height()), rect.width(), metrics.height()),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, tail);
    }
}

} // namespace

TransferRowDelegate::TransferRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

std::vector<QRect> TransferRowDelegate::buttonRects(const QRect& rowRect, qsizetype count) const
{
    std::vector<QRect> rects;
    // Works from the right edge inwards. In a row from x 0 to 399 the last button covers 370 to
    // 391, the one before it 344 to 365, which leaves the 4 pixels of buttonSpacing between them.
    int right = rowRect.right() - horizontalMargin;
    const int top = rowRect.top() + (rowRect.height() - buttonSize) / 2;
    for (qsizetype i = 0; i < count; ++i) {
        // QRect::right() is the last pixel inside, hence the + 1. Inserting at the front gives the
        // result the order of the buttons from left to right, so index i here is button i.
        rects.insert(rects.begin(), QRect(right - buttonSize + 1, top, buttonSize, buttonSize));
        right -= buttonSize + buttonSpacing;
    }
    return rects;
}

QSize TransferRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const int title = QFontMetrics(option.font).height();
    const int caption = QFontMetrics(textFont(TextStyle::caption, option.font)).height();
    // Counts the bar and two caption lines whatever the job's state, because the list assumes one
    // height for all rows. With a title height of 16 and a caption height of 13 the column is 16 +
    // 3 + 6 + 3 + 26 = 54, and the row 62.
    const int column = title + lineSpacing + barHeight + lineSpacing + 2 * caption;
    return QSize(option.rect.width(), std::max(column, symbolSize) + 2 * verticalMargin);
}

void TransferRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const TransferSnapshot* snapshot = snapshotOf(index);
    if (!snapshot)
        return;
    namespace P = TransferPresentation;
    const TransferRecord& record = snapshot->record;
    const QPalette& palette = option.palette;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();

    QStyleOptionViewItem background(option);
    initStyleOption(&background, index);
    // initStyleOption() filled in the model's text and icon; they are cleared so that the style
    // paints the row's background alone.
    background.text.clear();
    background.icon = QIcon();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);
    // The row the keys act on.
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Copies only the part common to all style options, such as rectangle, state and palette;
        // the background colour belongs to the focus option and is set separately.
        focus.QStyleOption::operator=(option);
        focus.backgroundColor = option.palette.color(QPalette::Base);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }

    // Font, pen, brush and render hint change many times below, and the painter is shared with the
    // other rows, so each way out from here has to pass restore().
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    const QList<RowButton> buttons = P::rowButtons(record.state);
    const std::vector<QRect> buttonAreas = buttonRects(row, buttons.size());

    // The direction symbol.
    const QRect symbol(row.left() + horizontalMargin, row.top() + (row.height() - symbolSize) / 2, symbolSize, symbolSize);
    // The symbols are rendered for the device's pixel ratio, so that they stay sharp on dense
    // screens.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(symbol, tintedSymbol(P::directionSymbol(record.direction), symbolSize,
                                             tintColor(P::stateTint(record.state), palette), ratio));

    // The column of texts.
    const int left = symbol.right() + 1 + spacing;
    // The texts end before the first button, or at the margin when there is none. In a row 400
    // wide with two buttons, right is 344 - 10 = 334 and left is 40, which leaves a width of 294.
    const int right = (buttonAreas.empty() ? row.right() - horizontalMargin : buttonAreas.front().left()) - spacing;
    const int width = std::max(0, right - left);
    const QFont caption = textFont(TextStyle::caption, option.font);
    const QFontMetrics titleMetrics(option.font);
    const QFontMetrics captionMetrics(caption);
    const std::optional<QString> error = P::errorLine(record);
    const bool bar = P::showsProgress(record.state);
    const int lastHeight = captionMetrics.height() * (error ? 2 : 1);
    const int column = titleMetrics.height() + lineSpacing + (bar ? barHeight + lineSpacing : 0) + lastHeight;
    // Centres what this state shows. With the heights 16 and 13, a row without bar or error has a
    // column of 32 and starts 15 below the top of its 62; with both, the column is 54 and starts
    // at the 4 of verticalMargin.
    int y = row.top() + (row.height() - column) / 2;

    // Title line: name, badge, detail at the far end.
    const QString detail = P::rowDetail(*snapshot);
    const int detailWidth = std::min(width, captionMetrics.horizontalAdvance(detail) + 2);
    const QColor secondary = tintColor(Tint::secondary, palette);
    painter->setFont(caption);
    painter->setPen(record.state == TransferState::failed ? tintColor(Tint::red, palette) : secondary);
    painter->drawText(QRect(right - detailWidth, y, detailWidth, titleMetrics.height()),
                      Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                      captionMetrics.elidedText(detail, Qt::ElideRight, detailWidth));
    // The detail takes its width first and the name gets what is left. With a width of 294 and a
    // detail 100 wide, the name has 294 - 102 - 10 = 182; a badge with a text of 40 takes another
    // 50 + 6, leaving 126.
    int nameWidth = std::max(0, width - detailWidth - spacing);
    const std::optional<QString> badge = P::priorityBadge(record.priority);
    QRect badgeArea;
    const QFont small = textFont(TextStyle::caption2, option.font);
    if (badge) {
        const QFontMetrics smallMetrics(small);
        const int badgeWidth = smallMetrics.horizontalAdvance(*badge) + 10;
        const int badgeHeight = smallMetrics.height() + 2;
        nameWidth = std::max(0, nameWidth - badgeWidth - 6);
        // The left edge stays 0 for now: it depends on how wide the name is once it has been cut.
        badgeArea = QRect(0, y + (titleMetrics.height() - badgeHeight) / 2, badgeWidth, badgeHeight);
    }
    const QString name = titleMetrics.elidedText(P::shownFileName(record), Qt::ElideRight, nameWidth);
    painter->setFont(option.font);
    painter->setPen(palette.color(QPalette::Text));
    painter->drawText(QRect(left, y, nameWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      name);
    if (badge) {
        // Measured on the cut name, so the badge follows a short name directly instead of standing
        // at the end of the space reserved for it.
        badgeArea.moveLeft(left + titleMetrics.horizontalAdvance(name) + 6);
        QColor fill = palette.color(QPalette::Text);
        fill.setAlphaF(0.1f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(badgeArea, badgeArea.height() / 2.0, badgeArea.height() / 2.0);
        painter->setFont(small);
        painter->setPen(palette.color(QPalette::Text));
        painter->drawText(badgeArea, Qt::AlignCenter | Qt::TextSingleLine, *badge);
    }
    y += titleMetrics.height() + lineSpacing;

    if (bar) {
        const QRectF track(left, y, width, barHeight);
        QColor trackColor = palette.color(QPalette::Text);
        trackColor.setAlphaF(0.12f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(trackColor);
        painter->drawRoundedRect(track, barHeight / 2.0, barHeight / 2.0);
        // Clamped so that a fraction outside 0 to 1 cannot draw the bar beyond its track.
        const double done = std::clamp(fraction(record), 0.0, 1.0);
        if (done > 0) {
            painter->setBrush(palette.color(QPalette::Highlight));
            // Never narrower than it is high, so the round ends keep their shape: 1 percent of a
            // width of 294 is 2.94 and is drawn 6 wide.
            painter->drawRoundedRect(QRectF(left, y, std::max<double>(barHeight, width * done), barHeight), barHeight / 2.0,
                                     barHeight / 2.0);
        }
        y += barHeight + lineSpacing;
    }

    painter->setFont(caption);
    if (error) {
        painter->setPen(tintColor(Tint::red, palette));
        // lastHeight already counts two caption lines when there is an error.
        drawTwoLines(painter, QRect(left, y, width, lastHeight), caption, *error);
    } else {
        painter->setPen(tintColor(Tint::tertiary, palette));
        // Cut at the start, so the end of the target stays readable.
        painter->drawText(QRect(left, y, width, captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          captionMetrics.elidedText(P::targetLine(record), Qt::ElideLeft, width));
    }

    // The buttons, borderless; the one under the pointer on a light panel.
    const QPoint pointer = widget ? widget->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        const QRect& area = buttonAreas[size_t(i)];
        // The option tells only that the pointer is over the row; which button it is on comes from
        // the cursor's position at the time of painting. The highlight therefore follows only if
        // the row is repainted while the pointer moves within it.
        if ((option.state & QStyle::State_MouseOver) && area.contains(pointer)) {
            QColor hover = palette.color(QPalette::Text);
            hover.setAlphaF(0.1f);
            painter->setPen(Qt::NoPen);
            painter->setBrush(hover);
            painter->drawRoundedRect(area, 5, 5);
        }
        // The inset of 3 on each side leaves 16 pixels, the size the symbol is made in (buttonSize
        // - 6), so it is not scaled.
        painter->drawPixmap(area.adjusted(3, 3, -3, -3),
                            tintedSymbol(buttons[i].symbol, buttonSize - 6, tintColor(Tint::secondary, palette), ratio));
    }
    painter->restore();
}

bool TransferRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                      const QModelIndex& index)
{
    const TransferSnapshot* snapshot = snapshotOf(index);
    if (!snapshot || (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease
                      && event->type() != QEvent::MouseButtonDblClick))
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // The row under the pointer may show another job, or another state, by the time the
    // button is released: only the button pressed, of the job pressed for, still offered, acts.
    const std::optional<PressedButton> pressed = std::exchange(m_pressed, std::nullopt);
    // The stored press was taken out above for every press, release and double click on a job's
    // row, even outside the buttons, so a press let go elsewhere on a row is forgotten.
    const QList<RowButton> buttons = TransferPresentation::rowButtons(snapshot->record.state);
    const std::vector<QRect> areas = buttonRects(option.rect, buttons.size());
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        if (!areas[size_t(i)].contains(mouse->position().toPoint()))
            continue;
        // Other mouse buttons are reported as handled over a button but do nothing.
        if (mouse->button() != Qt::LeftButton)
            return true;
        // A double click arrives as press, release, double click, release: the first release
        // emits, and the second finds no stored press.
        const PressedButton here{snapshot->record.id, buttons[i].operation};
        // A double click's second press is no new press: the button acts once.
        if (event->type() == QEvent::MouseButtonPress)
            m_pressed = here;
        else if (event->type() == QEvent::MouseButtonRelease && pressed && pressed->job == here.job
                 && pressed->operation == here.operation)
            Q_EMIT buttonPressed(here.job, here.operation);
        return true;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool TransferRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    const TransferSnapshot* snapshot = snapshotOf(index);
    if (!snapshot || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QList<RowButton> buttons = TransferPresentation::rowButtons(snapshot->record.state);
    const std::vector<QRect> areas = buttonRects(option.rect, buttons.size());
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        if (areas[size_t(i)].contains(event->pos())) {
            // Passing the button's rectangle makes Qt hide the tooltip as soon as the pointer
            // leaves that button.
            QToolTip::showText(event->globalPos(), buttons[i].help, view->viewport(), areas[size_t(i)]);
            return true;
        }
    }
    // Away from the buttons a tooltip still showing is taken down, and returning true keeps the
    // base class from showing one for the whole row.
    QToolTip::hideText();
    return true;
}

} // namespace pemo
