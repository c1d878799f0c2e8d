/*
 * Edits one item's permission mode through a grid of checkboxes and an octal field. The mode lives
 * only in m_editor: a click or a keystroke changes it there, and showMode then copies the editor's
 * state back to the boxes, the field and the symbolic label. The handlers are arranged so that
 * this copying back does not count as another edit. Apply asks the editor for the mode to report
 * and closes the dialog.
 */
#include "Panes/PermissionsSheet.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "L10n.hpp"
#include "Parts/FormParts.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

using Row = PermissionsEditor::Row;
using Column = PermissionsEditor::Column;

// The constructor fills the grid and m_boxes in the order of these two arrays, so a change of
// order here needs the same change in indexOf.
constexpr Row rows[] = {PermissionsEditor::owner, PermissionsEditor::group, PermissionsEditor::others};
constexpr Column columns[] = {PermissionsEditor::read, PermissionsEditor::write, PermissionsEditor::execute};

// The place of a box in m_boxes, which is filled row by row with three boxes each: group and write
// give 1 * 3 + 1 = 4.
int indexOf(Row row, Column column)
{
    const int r = row == PermissionsEditor::owner ? 0 : row == PermissionsEditor::group ? 1 : 2;
    const int c = column == PermissionsEditor::read ? 0 : column == PermissionsEditor::write ? 1 : 2;
    return r * 3 + c;
}

} // namespace

PermissionsSheet::PermissionsSheet(const FileItem& item, QWidget* parent) : QDialog(parent), m_editor(item)
{
    setWindowTitle(L(u"Berechtigungen"_s, u"Permissions"_s));
    setModal(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto* title = plainLabel(m_editor.title());
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(8);
    // Grid row 0 holds the column titles and grid column 0 the row titles, so the boxes start at
    // 1, 1.
    for (int c = 0; c < 3; ++c) {
        auto* header = new QLabel(PermissionsEditor::columnTitle(columns[c]), this);
        header->setFont(captionFont());
        setSecondary(header);
        grid->addWidget(header, 0, c + 1, Qt::AlignHCenter);
    }
    for (int r = 0; r < 3; ++r) {
        grid->addWidget(new QLabel(PermissionsEditor::rowTitle(rows[r]), this), r + 1, 0);
        for (int c = 0; c < 3; ++c) {
            auto* box = new QCheckBox(this);
            box->setAccessibleName(PermissionsEditor::checkboxLabel(rows[r], columns[c]));
            // The row and column are copied into the handler, because the loop counters are gone
            // when a box is clicked.
            connect(box, &QCheckBox::toggled, this, [this, row = rows[r], col = columns[c]](bool on) {
                if (m_editor.isSet(row, col) == on)
                    return;
                m_editor.set(row, col, on);
                showMode();
            });
            grid->addWidget(box, r + 1, c + 1, Qt::AlignHCenter);
            m_boxes.append(box);
        }
    }
    // Columns 0 to 3 are in use; the empty fifth one takes the spare width and keeps the boxes
    // close to their titles.
    grid->setColumnStretch(4, 1);
    column->addLayout(grid);

    auto* octalRow = new QHBoxLayout;
    octalRow->addWidget(new QLabel(L(u"Oktal:"_s, u"Octal:"_s), this));
    m_octal = new QLineEdit(this);
    m_octal->setFixedWidth(70);
    m_octal->setPlaceholderText(u"755"_s);
    m_octal->setFont(monospaceFont());
    m_octal->setAccessibleName(L(u"Oktal"_s, u"Octal"_s));
    octalRow->addWidget(m_octal);
    m_symbolic = new QLabel(this);
    m_symbolic->setTextFormat(Qt::PlainText);
    m_symbolic->setFont(monospaceFont());
    setSecondary(m_symbolic);
    octalRow->addWidget(m_symbolic);
    octalRow->addStretch(1);
    column->addLayout(octalRow);
    // textEdited comes only from the user's typing, not from setText, so showMode can write the
    // field without starting this handler again.
    connect(m_octal, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_editor.setOctal(text);
        showMode();
    });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(L(u"Abbrechen"_s, u"Cancel"_s), this);
    m_apply = new QPushButton(L(u"Anwenden"_s, u"Apply"_s), this);
    // Enter goes to Apply, also while Cancel has the focus.
    m_cancel->setAutoDefault(false);
    m_apply->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_apply);
    column->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_apply, &QPushButton::clicked, this, [this] {
        // Without a mode to report no signal is sent, but the sheet still closes as accepted.
        if (const std::optional<quint16> mode = m_editor.applied())
            Q_EMIT applied(*mode);
        accept();
    });

    m_octal->setText(m_editor.octal());
    showMode();
    setFixedWidth(380);
    // The height is fixed last, when the layout is complete and the labels have their texts.
    setFixedHeight(sizeHint().height());
}

// Needs m_boxes filled: value() gives null for an index it does not have, and showMode uses the
// box unchecked.
QCheckBox* PermissionsSheet::checkbox(Row row, Column column) const
{
    return m_boxes.value(indexOf(row, column));
}

// The checkboxes and the symbolic form show the mode; the field keeps what was typed.
void PermissionsSheet::showMode()
{
    for (const Row row : rows)
        for (const Column column : columns) {
            QCheckBox* box = checkbox(row, column);
            // setChecked emits toggled when the state changes; the blocker holds that back for
            // this one box until the end of the loop body.
            const QSignalBlocker quiet(box);
            box->setChecked(m_editor.isSet(row, column));
        }
    // setText moves the cursor to the end and clears the undo history, so a field that already
    // matches is left alone.
    if (m_octal->text() != m_editor.octal())
        m_octal->setText(m_editor.octal());
    m_symbolic->setText(m_editor.symbolic());
}

} // namespace pemo
