#pragma once

// The user's preferred languages as the texts see them, set for as long as the value lives.
//
//     const LanguageScope german({u"de-DE"_s});
//
// Include as "Support/LanguageScope.hpp" from a test folder.

#include <QString>
#include <QStringList>

#include "L10n.hpp"

namespace pemo::testing {

struct LanguageScope {
    explicit LanguageScope(QStringList languages)
    {
        L10n::setPreferredLanguagesSource([languages] { return languages; });
    }
    explicit LanguageScope(const QString& language) : LanguageScope(QStringList{language}) {}
    ~LanguageScope() { L10n::setPreferredLanguagesSource({}); }

    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;
};

} // namespace pemo::testing
