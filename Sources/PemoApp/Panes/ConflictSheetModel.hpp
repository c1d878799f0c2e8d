#pragma once

// What the existing-file sheet shows and decides: its title, one row per existing target
// with both sides described, a choice per row (skip until the user picks another), the
// for-all rules, the summary line, and the two ways to answer the prompt. The dialog only
// draws this model and forwards clicks.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

#include "Session/ConflictPrompt.hpp"

namespace pemo {

class ConflictSheetModel {
public:
    // Writes a row's dates; shortDateText unless given.
    using DateText = std::function<QString(const QDateTime&)>;

    // Every conflict starts as skip, so that Transfer at once skips every existing file.
    explicit ConflictSheetModel(std::shared_ptr<ConflictPrompt> prompt, DateText dateText = {});

    const std::shared_ptr<ConflictPrompt>& prompt() const { return m_prompt; }
    qsizetype rowCount() const { return m_prompt->conflicts().size(); }

    QString title() const;
    static QString explanation();
    QString summary() const;

    // One row: the target path, then the source and the target side described.
    QString targetPath(qsizetype row) const;
    QString sourceLine(qsizetype row) const;
    QString targetLine(qsizetype row) const;
    // The accessible name of the row's picker.
    QString pickerName(qsizetype row) const;

    ConflictChoice choice(qsizetype row) const;
    void setChoice(qsizetype row, ConflictChoice choice);
    // The for-all buttons: every row gets the choice, or by "replace newer only".
    void setAll(ConflictChoice choice);
    void replaceNewerOnly();
    const QHash<QUuid, ConflictChoice>& choices() const { return m_choices; }

    // Transfer answers the choices, Cancel answers nothing; the first answer counts.
    void transfer();
    void cancel();

    // The fixed texts of the sheet.
    static QString forAllLabel();
    static QString replaceNewerTitle();
    static QString replaceNewerToolTip();
    static QString cancelTitle();
    static QString transferTitle();

private:
    void setAll(const std::function<ConflictChoice(const TransferConflict&)>& rule);
    QString describe(qint64 size, const std::optional<QDateTime>& date) const;
    QString sourceSide() const;
    QString targetSide() const;

    std::shared_ptr<ConflictPrompt> m_prompt;
    DateText m_dateText;
    QHash<QUuid, ConflictChoice> m_choices;
};

} // namespace pemo
