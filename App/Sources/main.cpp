#include <QApplication>

#include "IconTheme.hpp"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    pemo::setUpIconTheme();
    return app.exec();
}
