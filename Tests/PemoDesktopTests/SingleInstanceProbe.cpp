// One start of the instance check: `SingleInstanceProbe <database> [links…]`. The running
// instance prints "primary", then each delivery's links on one line ("|"-joined) and ends
// after the first delivery; a later start prints "handed over". Exit 0 both ways.

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

#include "PemoError.hpp"
#include "SingleInstance.hpp"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const QString database = arguments.takeFirst();
    QTextStream out(stdout);

    pemo::SingleInstance instance(database);
    try {
        if (instance.start(arguments) == pemo::SingleInstance::Role::handedOver) {
            out << "handed over\n";
            return 0;
        }
    } catch (const std::exception& error) {
        out << "failed: " << pemo::userMessage(error) << '\n';
        return 1;
    }
    QObject::connect(&instance, &pemo::SingleInstance::urlsReceived, &app, [&](const QStringList& urls) {
        out << "received " << urls.join(u'|') << '\n';
        out.flush();
        app.quit();
    });
    out << "primary\n";
    out.flush();
    return app.exec();
}
