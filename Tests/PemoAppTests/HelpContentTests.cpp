// The help topics in the language in force, their filter and the paragraph forms, and the
// credited components with their licence texts.

#include <QtTest>

#include <QRegularExpression>
#include <QSet>

#include "L10n.hpp"
#include "Settings/HelpContent.hpp"
#include "Settings/LicenseEntry.hpp"
#include "Window/CommandModel.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

namespace {

QStringList ids(const QList<HelpTopic>& topics)
{
    QStringList list;
    for (const HelpTopic& topic : topics)
        list << topic.id;
    return list;
}

const QStringList allIDs{u"start"_s, u"bookmarks"_s, u"protocols"_s, u"files"_s,   u"queue"_s,
                         u"integrity"_s, u"sync"_s, u"windows"_s, u"more"_s, u"privacy"_s,
                         u"ai"_s, u"trouble"_s, u"keys"_s};

} // namespace

class HelpContentTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void paragraphCounts_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("without");
        QTest::addColumn<int>("with"); // updates configured
        const int counts[][2] = {{7, 7}, {6, 6}, {6, 6}, {9, 9}, {10, 10}, {9, 9}, {6, 6},
                                 {5, 5}, {4, 4}, {4, 5}, {18, 18}, {9, 10}, {11, 11}};
        for (qsizetype i = 0; i < allIDs.size(); ++i)
            QTest::newRow(qPrintable(allIDs[i])) << allIDs[i] << counts[i][0] << counts[i][1];
    }
    void paragraphCounts()
    {
        QFETCH(QString, id);
        QFETCH(int, without);
        QFETCH(int, with);
        const QList<HelpTopic> plain = HelpContent::topics(false);
        const QList<HelpTopic> updating = HelpContent::topics(true);
        QCOMPARE(ids(plain), allIDs);
        QCOMPARE(ids(updating), allIDs);
        const HelpTopic& a = plain[allIDs.indexOf(id)];
        const HelpTopic& b = updating[allIDs.indexOf(id)];
        QCOMPARE(a.paragraphs.size(), without);
        QCOMPARE(b.paragraphs.size(), with);
        for (const QString& paragraph : b.paragraphs)
            QVERIFY(!paragraph.trimmed().isEmpty());
        // The update paragraph of "trouble" stands seventh, before the three closing ones.
        if (id == u"trouble"_s) {
            QStringList withoutExtra = b.paragraphs;
            withoutExtra.removeAt(6);
            QCOMPARE(withoutExtra, a.paragraphs);
            QCOMPARE(classifyParagraph(b.paragraphs[6]).form, ParagraphForm::bullet);
        }
        if (id == u"privacy"_s)
            QCOMPARE(b.paragraphs.mid(0, 4), a.paragraphs);
    }

    // The texts are this system's, on Linux: no Mac facility and no Mac key symbol, and the
    // shortcuts as this build's menus have them.
    void textsFitThisDesktop()
    {
        const QStringList foreign{u"Finder"_s, u"macOS"_s, u"Mac "_s, u"Mac,"_s, u"Mac."_s, u"Quick Look"_s,
                                  u"macFUSE"_s, u"Keychain"_s, u"⌘"_s, u"⇧"_s, u"⌥"_s, u"Apple"_s};
        for (const HelpTopic& topic : HelpContent::topics(true)) {
            for (const QString& paragraph : topic.paragraphs + QStringList{topic.title})
                for (const QString& word : foreign)
                    QVERIFY2(!paragraph.contains(word), qPrintable(topic.id + u": "_s + paragraph));
        }
        const HelpTopic keys = HelpContent::topics(false).last();
        const QString all = keys.paragraphs.join(u'\n');
        for (const QString& key : {u"Ctrl+B"_s, u"Ctrl+K"_s, u"Ctrl+Shift+F"_s, u"Ctrl+H"_s, u"F5"_s, u"F1"_s,
                                   u"F2"_s, u"Del"_s, u"Alt+Up"_s, u"Alt+Down"_s, u"Ctrl+Alt+F"_s})
            QVERIFY2(all.contains(keyText(key)), qPrintable(key));
        QCOMPARE(keyText(u"Ctrl+Shift+S"_s), L(u"Strg+Umschalt+S"_s, u"Ctrl+Shift+S"_s));
        QCOMPARE(keyText(u"Del"_s), L(u"Entf"_s, u"Del"_s));
    }

    // The help names the menu of the file actions as the menu bar spells it.
    void theHelpNamesTheMenuAsTheMenuBarDoes()
    {
        const QList<CommandMenu> menus = CommandModel::menus(CommandState{});
        const QString fileActions = menus.at(1).title;
        QString text;
        for (const HelpTopic& topic : HelpContent::topics(false))
            text += topic.paragraphs.join(u'\n');
        QVERIFY2(text.contains(fileActions), qPrintable(fileActions));
    }

    void filter()
    {
        const QList<HelpTopic> topics = HelpContent::topics(false);
        QCOMPARE(filterTopics(topics, QString()), topics);
        // A single space is a query, and every topic has a space somewhere.
        QCOMPARE(filterTopics(topics, u" "_s), topics);
        QVERIFY(filterTopics(topics, u"zzqqxx"_s).isEmpty());
        // Title or text, ignoring case, markup included.
        QCOMPARE(ids(filterTopics(topics, u"sftp"_s)).first(), u"start"_s);
        QVERIFY(ids(filterTopics(topics, u"**"_s)).contains(u"keys"_s));
        QCOMPARE(ids(filterTopics(topics, u"pemopart"_s)), (QStringList{u"integrity"_s, u"trouble"_s}));
        // Only the language in force is searched.
        const QString germanOnly = u"Warteschlange"_s;
        QCOMPARE(filterTopics(topics, germanOnly).isEmpty(), L10n::current() == L10n::Language::english);
    }

    void shownTopic()
    {
        const QList<HelpTopic> topics = HelpContent::topics(false);
        QCOMPARE(pemo::shownTopic(topics, u"sync"_s)->id, u"sync"_s);
        QCOMPARE(pemo::shownTopic(topics, std::nullopt)->id, u"start"_s);
        // The selected topic filtered out: the first remaining one.
        const QList<HelpTopic> found = filterTopics(topics, u"pemopart"_s);
        QCOMPARE(pemo::shownTopic(found, u"start"_s)->id, u"integrity"_s);
        QVERIFY(!pemo::shownTopic({}, u"start"_s));
    }

    void paragraphForms_data()
    {
        QTest::addColumn<QString>("paragraph");
        QTest::addColumn<int>("form");
        QTest::addColumn<QString>("text");
        const int bullet = int(ParagraphForm::bullet), heading = int(ParagraphForm::heading),
                  plain = int(ParagraphForm::plain);
        QTest::newRow("bullet") << u"• **Ctrl+B** new"_s << bullet << u"**Ctrl+B** new"_s;
        QTest::newRow("bullet of a heading") << u"• **Einrichten**"_s << bullet << u"**Einrichten**"_s;
        QTest::newRow("no space after the dot") << u"•x"_s << plain << u"•x"_s;
        QTest::newRow("heading") << u"**Einrichten**"_s << heading << u"**Einrichten**"_s;
        QTest::newRow("bold run, then more") << u"**Kontrolle nach der Übertragung** (im Bookmark)"_s << plain
                                             << u"**Kontrolle nach der Übertragung** (im Bookmark)"_s;
        QTest::newRow("only the markers") << u"**"_s << plain << u"**"_s;
        QTest::newRow("plain") << u"Text with `code`."_s << plain << u"Text with `code`."_s;
        QTest::newRow("hyphen list is plain") << u"- item"_s << plain << u"- item"_s;
    }
    void paragraphForms()
    {
        QFETCH(QString, paragraph);
        QFETCH(int, form);
        QFETCH(QString, text);
        const Paragraph result = classifyParagraph(paragraph);
        QCOMPARE(int(result.form), form);
        QCOMPARE(result.text, text);
    }

    void licences()
    {
        const QList<LicenseEntry> entries = LicenseEntry::all();
        QVERIFY(!entries.isEmpty());
        QSet<QString> seen;
        for (const LicenseEntry& entry : entries) {
            QVERIFY2(!seen.contains(entry.id), qPrintable(entry.id));
            seen.insert(entry.id);
            QVERIFY(!entry.title.isEmpty());
            QVERIFY(!entry.purpose.isEmpty());
            // Every credited component has its text in the application (SQLite's, a public-domain
            // dedication of a few lines, is the shortest).
            QVERIFY2(entry.text().size() > 150 && entry.text().contains(u"licen"_s, Qt::CaseInsensitive),
                     qPrintable(entry.id));
        }
        for (const QString& linked : {u"qt"_s, u"libssh"_s, u"curl"_s, u"openssl"_s, u"sqlite"_s, u"sqlitecpp"_s,
                                      u"expat"_s, u"nlohmann-json"_s, u"libsecret"_s, u"qcoro"_s})
            QVERIFY2(seen.contains(linked), qPrintable(linked));
        QVERIFY(LicenseEntry::all()[0].text().contains(u"GNU LESSER GENERAL PUBLIC LICENSE"_s));
        // The program's own licence is listed beside the components'.
        QVERIFY(seen.contains(u"ftp-pemo"_s));
        const QString own = shownLicense(entries, u"ftp-pemo"_s)->text();
        QVERIFY(own.startsWith(u"                    GNU GENERAL PUBLIC LICENSE\n                       Version 3"_s));
        // A licence text starts with the component's copyright, not with the packaging format's
        // header nor with the packager's note on the package.
        for (const LicenseEntry& entry : entries) {
            QVERIFY2(!entry.text().contains(u"Debian prepackaged version"_s), qPrintable(entry.id));
            QVERIFY2(!entry.text().contains(u"copyright-format/1.0"_s), qPrintable(entry.id));
            QVERIFY2(!entry.text().contains(u"Upstream-Name:"_s), qPrintable(entry.id));
            QVERIFY2(!entry.text().contains(u"Files-Excluded:"_s), qPrintable(entry.id));
            // The packaging's own files are not part of the program; their packagers are not named.
            QVERIFY2(!entry.text().contains(u"Files: debian/"_s), qPrintable(entry.id));
        }
        // The first entry shown opens with its licence, not with a record of files.
        const QString qt = shownLicense(entries, u"qt"_s)->text();
        QVERIFY2(qt.left(2000).contains(u"GNU LESSER GENERAL PUBLIC LICENSE"_s), qPrintable(qt.left(300)));
        QVERIFY(!qt.startsWith(u"Files:"_s));

        const LicenseEntry missing{u"missing"_s, u"Missing"_s, u"none"_s};
        QCOMPARE(missing.text(), QString());
        QCOMPARE(shownLicense(entries, u"sqlite"_s)->id, u"sqlite"_s);
        QCOMPARE(shownLicense(entries, u"nothing"_s), entries.first());
        QVERIFY(!shownLicense({}, u"sqlite"_s));
    }

    // The About credits state the program's own licence, in the user's language.
    void aboutCreditsNameTheLicence()
    {
        const AboutTexts texts = aboutTexts();
        QVERIFY(texts.credits.contains(L(u"ftp-pemo ist freie Software"_s, u"ftp-pemo is free software"_s)));
        QVERIFY(texts.credits.contains(u"GNU General Public License"_s));
        QVERIFY(texts.credits.contains(L(u"Version 3 oder (nach Ihrer Wahl) jeder späteren Version"_s,
                                         u"version 3 or (at your option) any later version"_s)));
        QVERIFY(texts.credits.endsWith(L(u"Lizenzen enthaltener Software: Menü „Hilfe“ ▸ „Lizenzen“."_s,
                                         u"Licenses of included software: menu “Help” ▸ “Licenses”."_s)));
        QVERIFY(QRegularExpression(u"^Version \\d+\\.\\d+\\.\\d+$"_s).match(texts.version).hasMatch());
    }
};

QTEST_GUILESS_MAIN(HelpContentTests)
#include "HelpContentTests.moc"
