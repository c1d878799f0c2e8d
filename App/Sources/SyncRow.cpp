/*
 * Builds one row from a SyncAction and keeps it in step with that action. The constructor creates
 * and connects the controls, then calls show(), which fills in what may change later: the check
 * mark, the detail text, the dimming and the two conflict pickers. A choice in the row leaves as a
 * signal, and the row takes on a changed action when show() is called with it.
 */
#include "SyncRow.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ElidedLabel.hpp"
#include "FormParts.hpp"
#include "L10n.hpp"
#include "SyncSheetTexts.hpp"
#include "Tints.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

SyncRow::SyncRow(const SyncAction& action, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(10);

    m_include = new QCheckBox(this);
    m_include->setAccessibleName(SyncSheetTexts::includeLabel(action.relativePath));
    layout->addWidget(m_include);
    connect(m_include, &QCheckBox::toggled, this, &SyncRow::enabledChosen);

    m_symbol = new QLabel(this);
    m_symbol->setFixedWidth(20);
    m_symbol->setAlignment(Qt::AlignCenter);
    m_symbol->setAccessibleName(SyncSheetTexts::operationTitle(action.operation));
    m_symbol->setPixmap(tintedSymbol(SyncSheetTexts::operationSymbol(action.operation), 18,
                                     tintColor(SyncSheetTexts::operationTint(action.operation), palette()),
                                     devicePixelRatioF()));
    layout->addWidget(m_symbol);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    m_path = new ElidedLabel(action.relativePath, this);
    m_path->setAccessibleName(action.relativePath);
    text->addWidget(m_path);
    m_detail = new QLabel(this);
    // QLabel would otherwise guess the format and could render markup-like characters in the
    // detail as rich text.
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setFont(captionFont());
    setSecondary(m_detail);
    text->addWidget(m_detail);
    layout->addLayout(text, 1);

    // The pickers are made here or not at all, and always as a pair, so a null m_direction also
    // means a null m_resolution.
    if (action.operation == SyncOperation::conflict) {
        m_direction = new QComboBox(this);
        m_direction->setFixedWidth(140);
        m_direction->setAccessibleName(L(u"Richtung"_s, u"Direction"_s));
        for (const SyncSide side : allSyncSides)
            m_direction->addItem(SyncSheetTexts::directionTitle(side), QVariant::fromValue(int(side)));
        layout->addWidget(m_direction);
        // activated fires for the user's choice and not for setCurrentIndex, so filling the picker
        // in show() reports nothing. The side travels as an int in the item data and is cast back
        // here.
        connect(m_direction, &QComboBox::activated, this, [this](int index) {
            Q_EMIT sourceChosen(SyncSide(m_direction->itemData(index).toInt()));
        });

        m_resolution = new QComboBox(this);
        m_resolution->setFixedWidth(190);
        m_resolution->setAccessibleName(L(u"Konfliktlösung"_s, u"Conflict resolution"_s));
        layout->addWidget(m_resolution);
        connect(m_resolution, &QComboBox::activated, this, [this](int index) {
            Q_EMIT resolutionChosen(ConflictResolution(m_resolution->itemData(index).toInt()));
        });
    }

    show(action);
}

// Path, symbol and pickers are not rebuilt, so the action must keep the path and operation given
// to the constructor. The name hides QWidget::show(), so a call without arguments needs
// setVisible(true) or the base class's name.
void SyncRow::show(const SyncAction& action)
{
    // Without the blocker setChecked would emit toggled, and enabledChosen would report a change
    // that no user made.
    const QSignalBlocker blockInclude(m_include);
    m_include->setChecked(action.isEnabled);
    m_detail->setText(SyncSheetTexts::detailLine(action));
    // Only a row switched off carries the effect: a long preview of enabled rows draws plainly.
    if (action.isEnabled) {
        // Qt deletes the installed effect here, so nothing else has to free it.
        setGraphicsEffect(nullptr);
    } else if (!graphicsEffect()) {
        auto* half = new QGraphicsOpacityEffect(this);
        half->setOpacity(0.5);
        setGraphicsEffect(half);
    }
    if (m_direction) {
        const QSignalBlocker blockDirection(m_direction);
        // findData gives -1 for a side that is not listed, which leaves the picker without a
        // selection.
        m_direction->setCurrentIndex(m_direction->findData(int(action.conflictSource)));
        // Only the settlements that can be carried out for this pair of entries.
        const QSignalBlocker blockResolution(m_resolution);
        // The choices depend on the action, so they are listed afresh before the current one is
        // looked up.
        m_resolution->clear();
        for (const ConflictResolution resolution : SyncPlanner::resolutions(action))
            m_resolution->addItem(displayName(resolution), int(resolution));
        m_resolution->setCurrentIndex(m_resolution->findData(int(action.resolution)));
    }
}

QString SyncRow::detailText() const
{
    return m_detail->text();
}

} // namespace pemo
