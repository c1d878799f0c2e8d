// Opens the database file named on each line of standard input and answers on a line of
// standard output: "opened", or "failed: " and the error. Several copies, each fed the same
// path at once, race on one file as separately started programs do.

#include <QFile>

#include <exception>
#include <iostream>
#include <string>

#include "Database.hpp"
#include "PemoError.hpp"

int main()
{
    std::string path;
    while (std::getline(std::cin, path)) {
        try {
            pemo::PemoDatabase db(QFile::decodeName(QByteArray::fromStdString(path)));
            std::cout << "opened" << std::endl;
        } catch (const std::exception& error) {
            std::cout << "failed: " << pemo::userMessage(error).simplified().toStdString() << std::endl;
        }
    }
    return 0;
}
