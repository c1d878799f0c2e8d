#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "RawValue.hpp"

namespace pemo {

namespace L10n {

enum class Language { german, english };

// When set, wins over the system's preferred languages. Nothing in the application writes it.
extern std::optional<Language> override;

// The language in force, decided anew on every call.
Language current();

// The system's ordered list of preferred language tags (first entry counts).
QStringList preferredLanguages();

// Replaces where the preferred languages come from; an empty function restores the system's.
// Exists so that the language rule can be exercised without restarting the process.
void setPreferredLanguagesSource(std::function<QStringList()> source);

} // namespace L10n

QString toRaw(L10n::Language language);
template <> std::optional<L10n::Language> fromRaw<L10n::Language>(const QString& raw);

// The German or the English text, by the language in force at this call.
QString L(const QString& german, const QString& english);

} // namespace pemo
