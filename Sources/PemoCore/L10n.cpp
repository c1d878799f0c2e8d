/*
 * Chooses German or English anew at each call of L, so texts fetched earlier keep their language.
 * An override wins; otherwise the first preferred language decides, taken from the installed
 * source or, without one, from the system.
 */
#include "L10n.hpp"

#include <QLocale>

#include <mutex>

namespace pemo {

namespace L10n {

std::optional<Language> override;

namespace {
std::mutex sourceMutex;
std::function<QStringList()>& source()
{
    static std::function<QStringList()> function;
    return function;
}
} // namespace

void setPreferredLanguagesSource(std::function<QStringList()> newSource)
{
    std::lock_guard lock(sourceMutex);
    source() = std::move(newSource);
}

QStringList preferredLanguages()
{
    std::function<QStringList()> chosen;
    {
        std::lock_guard lock(sourceMutex);
        // Copied under the lock but called after its release, so the source may itself install
        // another without deadlock.
        chosen = source();
    }
    return chosen ? chosen() : QLocale::system().uiLanguages();
}

Language current()
{
    if (override)
        return *override;
    const QStringList languages = preferredLanguages();
    const QString candidate = languages.isEmpty() ? QStringLiteral("en") : languages.first();
    // "de-AT" gives German, while "fr" followed by "de" gives English, since later entries are not
    // consulted.
    return candidate.startsWith(QLatin1String("de"), Qt::CaseSensitive) ? Language::german
                                                                        : Language::english;
}

} // namespace L10n

QString toRaw(L10n::Language language)
{
    return language == L10n::Language::german ? QStringLiteral("de") : QStringLiteral("en");
}

template <> std::optional<L10n::Language> fromRaw<L10n::Language>(const QString& raw)
{
    // Exact match, unlike the prefix test in current: "de-AT" names no case here.
    if (raw == QLatin1String("de"))
        return L10n::Language::german;
    if (raw == QLatin1String("en"))
        return L10n::Language::english;
    return std::nullopt;
}

QString L(const QString& german, const QString& english)
{
    return L10n::current() == L10n::Language::german ? german : english;
}

} // namespace pemo
