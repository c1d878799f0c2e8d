#include "QtTranslations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "L10n.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

void installQtTranslations()
{
    // English is Qt's own language; the application's texts are German or English.
    static bool installed = false;
    if (installed || L10n::current() != L10n::Language::german)
        return;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(u"qtbase_de"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return;
    }
    installed = QCoreApplication::installTranslator(translator);
}

} // namespace pemo
