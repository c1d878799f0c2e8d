#pragma once

// The synchronisation, folder search and ZIP listing sheets of one main window, each shown
// while its session flag is set and clearing the flag when it goes.

#include <QObject>
#include <QPointer>

#include <memory>

class QWidget;

namespace pemo {

class SearchSheet;
class SessionModel;
class SyncSheet;
class ZipListingSheet;

class FolderSheets final : public QObject {
    Q_OBJECT

public:
    FolderSheets(std::shared_ptr<SessionModel> session, QWidget* window);

    // Opens or closes each sheet as its flag now says.
    void present();

    SyncSheet* syncSheet() const;
    SearchSheet* searchSheet() const;
    ZipListingSheet* zipSheet() const;

private:
    std::shared_ptr<SessionModel> m_session;
    QWidget* m_window;
    QPointer<SyncSheet> m_sync;
    QPointer<SearchSheet> m_search;
    QPointer<ZipListingSheet> m_zip;
};

} // namespace pemo
