#pragma once

// The texts and the one rule of the small views around the panes: the bottom panel's tabs
// and buttons, the activity banner's button, and the encryption badge's verdict.

#include <QString>

#include <optional>

#include "Models.hpp"
#include "Session/SessionModel.hpp"
#include "Queue/TransferPresentation.hpp"

namespace pemo {

class RemoteFileSystem;

namespace PanelTexts {

// The panel under the panes, as a screen reader names it.
QString panelTitle();
QString tabTitle(SessionModel::BottomTab tab);
QString exportTitle();
QString clearTitle();
QString hideTitle();
QString cancelTitle();

} // namespace PanelTexts

struct EncryptionVerdict {
    bool encrypted = false;
    QString title;
    QString symbol;
    Tint tint = Tint::green;
    QString tooltip;

    bool operator==(const EncryptionVerdict&) const = default;
};

// Nothing unless the window is connected to a bookmark. The open connection decides when
// there is one; without it the bookmark's own rule does.
std::optional<EncryptionVerdict> encryptionVerdict(const SessionModel::Status& status,
                                                   const std::optional<Bookmark>& bookmark,
                                                   const RemoteFileSystem* connection);

} // namespace pemo
