#pragma once

// The built-in help: thirteen topics in the language in force, their filter, and how a
// paragraph is drawn.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pemo {

struct HelpTopic {
    QString id;
    QString title;
    QString symbol;
    QStringList paragraphs; // inline markdown; see classifyParagraph

    bool operator==(const HelpTopic&) const = default;
};

size_t qHash(const HelpTopic& topic, size_t seed = 0);

namespace HelpContent {

// Built anew on every call. With updates configured, "privacy" ends with a paragraph on
// update checks, and "trouble" has one more bullet before its three closing paragraphs.
QList<HelpTopic> topics(bool updatesConfigured);

} // namespace HelpContent

// Every topic when the query is empty (not trimmed), else those whose title or one of whose
// paragraphs contains it, ignoring case.
QList<HelpTopic> filterTopics(const QList<HelpTopic>& topics, const QString& query);

// The topic with the selected id among the filtered ones, else the first; nothing when none
// passed the filter.
std::optional<HelpTopic> shownTopic(const QList<HelpTopic>& filtered, const std::optional<QString>& selection);

enum class ParagraphForm { bullet, heading, plain };

struct Paragraph {
    ParagraphForm form;
    QString text; // a bullet's item text without "• "

    bool operator==(const Paragraph&) const = default;
};

// "• " starts a bullet; otherwise "**…**" from end to end is a heading; anything else is
// plain, possibly beginning with a bold run.
Paragraph classifyParagraph(const QString& paragraph);

struct HelpLabels {
    QString windowTitle;
    QString searchPrompt;
    // The empty-search placeholder for the query.
    QString noResults(const QString& query) const;

    static HelpLabels current();
};

// A key of the menus written as this desktop names it in the language in force ("Ctrl+Shift+S",
// "Strg+Umschalt+S").
QString keyText(const QString& portable);

} // namespace pemo
