/*
 * Opens and closes three sheets to match the session. present() compares each session value with
 * the QPointer of its sheet and acts only where they differ, so it can be called after any change.
 * When a sheet finishes, it resets its session value; deletion on close then clears the pointer.
 */
#include "Window/FolderSheets.hpp"

#include "Sync/SearchSheet.hpp"
#include "Session/SessionModel.hpp"
#include "Sync/SyncSheet.hpp"
#include "Panes/ZipListingSheet.hpp"

namespace pemo {

FolderSheets::FolderSheets(std::shared_ptr<SessionModel> session, QWidget* window)
    : QObject(window), m_session(std::move(session)), m_window(window)
{
}

SyncSheet* FolderSheets::syncSheet() const { return m_sync; }

SearchSheet* FolderSheets::searchSheet() const { return m_search; }

ZipListingSheet* FolderSheets::zipSheet() const { return m_zip; }

void FolderSheets::present()
{
    if (m_session->showSync() && !m_sync) {
        m_sync = new SyncSheet(m_session, m_window);
        m_sync->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_sync, &QDialog::finished, this, [this] { m_session->setShowSync(false); });
        m_sync->open();
    } else if (!m_session->showSync() && m_sync) {
        m_sync->close();
    }

    if (m_session->showSearch() && !m_search) {
        m_search = new SearchSheet(m_session, m_window);
        m_search->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_search, &QDialog::finished, this, [this] { m_session->setShowSearch(false); });
        m_search->open();
    } else if (!m_session->showSearch() && m_search) {
        m_search->close();
    }

    const std::optional<SessionModel::ZipListing>& listing = m_session->zipListing();
    if (m_zip && (!listing || listing->id != m_zip->listingID())) {
        // A newer listing replaces the one shown; the old sheet's closing clears nothing.
        m_zip->disconnect(this);
        m_zip->close();
        // Deletion on close is deferred, so the pointer would still be set at the next test. With
        // listing 1 shown and listing 2 wanted, clearing it lets the sheet for 2 open in this same
        // call; with no listing wanted, the sheet just closes.
        m_zip = nullptr;
    }
    if (listing && !m_zip) {
        m_zip = new ZipListingSheet(*listing, m_window);
        m_zip->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_zip, &QDialog::finished, this, [this] { m_session->setZipListing(std::nullopt); });
        m_zip->open();
    }
}

} // namespace pemo
