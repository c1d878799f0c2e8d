/*
 * Works out the sheet's texts from the shared conflict prompt and collects the user's choices
 * until the prompt is answered. Rows are positions in the prompt's conflict list, while choices
 * are stored by conflict id, so access by row goes through the list first. Single edits and the
 * for-all rules write to the same hash, which summary() counts and transfer() hands over. Row
 * numbers are not checked here, so callers must keep them below rowCount().
 */
#include "Panes/ConflictSheetModel.hpp"

#include "DateTexts.hpp"
#include "L10n.hpp"
#include "Models.hpp"
#include "ServerText.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

const QString serverSide = u"Server"_s;

// The side words within a sentence; a row's lines begin with them and so begin in capitals.
QString localSide()
{
    return L(u"Computer"_s, u"computer"_s);
}

// Raises the first letter only, so "computer" becomes "Computer"; the check keeps word[0] off an
// empty string.
QString capitalised(QString word)
{
    if (!word.isEmpty())
        word[0] = word[0].toUpper();
    return word;
}

} // namespace

ConflictSheetModel::ConflictSheetModel(std::shared_ptr<ConflictPrompt> prompt, DateText dateText)
    : m_prompt(std::move(prompt)),
      m_dateText(dateText ? std::move(dateText) : [](const QDateTime& date) { return shortDateText(date); })
{
    // Reads m_prompt because the parameter has been moved from. Storing skip for each id up front
    // means that transfer() passes an entry for each conflict, even if the user touches none.
    for (const TransferConflict& conflict : m_prompt->conflicts())
        m_choices.insert(conflict.id(), ConflictChoice::skip);
}

QString ConflictSheetModel::sourceSide() const
{
    // A download runs from the server to the computer, so source and target swap with the
    // direction.
    return m_prompt->direction() == TransferDirection::download ? serverSide : localSide();
}

QString ConflictSheetModel::targetSide() const
{
    return m_prompt->direction() == TransferDirection::download ? localSide() : serverSide;
}

QString ConflictSheetModel::title() const
{
    // A total of one needs no counts. With 3 conflicts in 10 files the other text begins "3 of 10
    // files already exist" and ends with the target side.
    if (m_prompt->total() == 1)
        return L(u"Diese Datei ist auf dem %1 schon vorhanden"_s, u"This file already exists on the %1"_s).arg(targetSide());
    return L(u"%1 von %2 Dateien sind auf dem %3 schon vorhanden"_s, u"%1 of %2 files already exist on the %3"_s)
        .arg(QString::number(rowCount()), QString::number(m_prompt->total()), targetSide());
}

QString ConflictSheetModel::explanation()
{
    return L(u"Wähle, was mit diesen Dateien geschehen soll. Ersetzt wird eine Datei erst, wenn die neue vollständig "
             u"übertragen und geprüft ist."_s,
             u"Choose what should happen to these files. A file is replaced only once the new one has been transferred "
             u"completely and verified."_s);
}

QString ConflictSheetModel::summary() const
{
    // Indexed by the enum's value, so the three choices must have the values 0 to 2; a further
    // choice needs a larger array.
    qsizetype counts[3] = {0, 0, 0};
    for (qsizetype row = 0; row < rowCount(); ++row)
        ++counts[int(choice(row))];
    return L(u"%1 ersetzen · %2 überspringen · %3 beide behalten"_s, u"%1 replace · %2 skip · %3 keep both"_s)
        .arg(counts[int(ConflictChoice::replace)])
        .arg(counts[int(ConflictChoice::skip)])
        .arg(counts[int(ConflictChoice::keepBoth)]);
}

QString ConflictSheetModel::describe(qint64 size, const std::optional<QDateTime>& date) const
{
    return Format::bytes(size) + u", "_s + (date ? m_dateText(*date) : L(u"Datum unbekannt"_s, u"date unknown"_s));
}

QString ConflictSheetModel::targetPath(qsizetype row) const
{
    return visibleControls(m_prompt->conflicts()[row].targetPath());
}

QString ConflictSheetModel::sourceLine(qsizetype row) const
{
    const TransferConflict& conflict = m_prompt->conflicts()[row];
    QString line = capitalised(sourceSide()) + u": "_s + describe(conflict.sourceSize, conflict.sourceModified);
    if (conflict.sourceIsNewer())
        line += u" · "_s + L(u"neuer"_s, u"newer"_s);
    return line;
}

QString ConflictSheetModel::targetLine(qsizetype row) const
{
    const TransferConflict& conflict = m_prompt->conflicts()[row];
    return capitalised(targetSide()) + u": "_s + describe(conflict.targetSize, conflict.targetModified);
}

QString ConflictSheetModel::pickerName(qsizetype row) const
{
    return L(u"Aktion für %1"_s, u"Action for %1"_s).arg(visibleControls(fileName(m_prompt->conflicts()[row].record)));
}

ConflictChoice ConflictSheetModel::choice(qsizetype row) const
{
    // The fallback covers an id without an entry and matches the constructor's default.
    return m_choices.value(m_prompt->conflicts()[row].id(), ConflictChoice::skip);
}

void ConflictSheetModel::setChoice(qsizetype row, ConflictChoice choice)
{
    m_choices.insert(m_prompt->conflicts()[row].id(), choice);
}

// Overwrites earlier picks, single ones included.
void ConflictSheetModel::setAll(const std::function<ConflictChoice(const TransferConflict&)>& rule)
{
    for (const TransferConflict& conflict : m_prompt->conflicts())
        m_choices.insert(conflict.id(), rule(conflict));
}

void ConflictSheetModel::setAll(ConflictChoice choice)
{
    setAll([choice](const TransferConflict&) { return choice; });
}

void ConflictSheetModel::replaceNewerOnly()
{
    // An earlier choice of keep both is lost too: whatever is not newer becomes skip.
    setAll([](const TransferConflict& conflict) {
        return conflict.sourceIsNewer() ? ConflictChoice::replace : ConflictChoice::skip;
    });
}

void ConflictSheetModel::transfer()
{
    m_prompt->answer(m_choices);
}

void ConflictSheetModel::cancel()
{
    // The empty optional tells cancelling apart from a transfer in which each row is skip.
    m_prompt->answer(std::nullopt);
}

QString ConflictSheetModel::forAllLabel()
{
    return L(u"Für alle:"_s, u"For all:"_s);
}

QString ConflictSheetModel::replaceNewerTitle()
{
    return L(u"Nur neuere ersetzen"_s, u"Replace newer only"_s);
}

QString ConflictSheetModel::replaceNewerToolTip()
{
    return L(u"Ersetzt nur, wo die Quelle neuer ist als die vorhandene Datei; alles andere wird übersprungen."_s,
             u"Replaces only where the source is newer than the existing file; everything else is skipped."_s);
}

QString ConflictSheetModel::cancelTitle()
{
    return L(u"Abbrechen"_s, u"Cancel"_s);
}

QString ConflictSheetModel::transferTitle()
{
    return L(u"Übertragen"_s, u"Transfer"_s);
}

} // namespace pemo
