// The end-to-end scenarios' way into the program's database, through the program's own
// records:
//   EndToEndDatabase <file> add-bookmark   reads a JSON object of the fields that differ from a
//                                          new bookmark's on standard input, stores it and
//                                          prints it
//   EndToEndDatabase <file> dump           prints the bookmarks, known hosts and transfers
// Everything is printed as one JSON object; a failure goes to standard error with status 1.

#include <QCoreApplication>

#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <string>

#include "Bookmarks/NewBookmark.hpp"
#include "Database.hpp"
#include "JsonCoding.hpp"
#include "PemoError.hpp"

namespace {

pemo::Json addBookmark(pemo::PemoDatabase& db)
{
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    pemo::Json json = pemo::newBookmark();
    json.update(pemo::Json::parse(input));
    const auto bookmark = json.get<pemo::Bookmark>();
    db.save(bookmark);
    return bookmark;
}

pemo::Json dump(pemo::PemoDatabase& db)
{
    pemo::Json json;
    json["bookmarks"] = db.bookmarks();
    json["knownHosts"] = db.allKnownHosts();
    json["transfers"] = db.allTransfers();
    return json;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: EndToEndDatabase <file> add-bookmark|dump\n");
        return 2;
    }
    try {
        pemo::PemoDatabase db(QString::fromLocal8Bit(argv[1]));
        const std::string command = argv[2];
        pemo::Json result;
        if (command == "add-bookmark")
            result = addBookmark(db);
        else if (command == "dump")
            result = dump(db);
        else {
            std::fprintf(stderr, "EndToEndDatabase: unknown command %s\n", argv[2]);
            return 2;
        }
        std::cout << result.dump(2) << '\n';
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "EndToEndDatabase: %s\n", qPrintable(pemo::userMessage(error)));
        return 1;
    }
}
