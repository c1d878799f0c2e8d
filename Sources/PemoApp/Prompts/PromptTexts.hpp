#pragma once

// The wording, buttons and defaults of the application's standard questions.

#include <QString>

#include "ConnectionPolicy.hpp"
#include "HiddenFiles.hpp"
#include "Seams/PromptService.hpp"
#include "TransferModels.hpp"

namespace pemo::PromptTexts {

// "Password for <subtitle>"; Connect (default), Cancel; hidden field.
AlertSpec password(const QString& subtitle);
// The unknown-server or changed-key warning with the detail block; Cancel first, so Return
// declines; the accepting button second.
AlertSpec hostKey(const HostKeyChallenge& challenge);
// ssh's yes/no question (for example its own host-key question) with the host; Cancel
// (default), "Yes, continue".
AlertSpec sshConfirm(const QString& host, const QString& prompt);
// ssh asking for a password, passphrase or code, its text exactly as written; Continue
// (default), Cancel; hidden field.
// again: ssh asks the same question once more in one opening, so the last answer was not
// accepted; the explanation says so before the question.
AlertSpec sshSecret(const QString& host, const QString& prompt, bool again = false);
// Whether hidden entries found in a planned copy go too: Leave Out (default), Copy Them,
// Cancel; the remember box only when canRemember.
AlertSpec hiddenFiles(const HiddenFinding& finding, TransferDirection direction, bool canRemember);
// One OK button.
AlertSpec info(const QString& title, const QString& message);

// The title of the alert that shows a failed action's message.
QString failureTitle();
// That alert: the message with the controls of every name and reply in it shown visibly
// (visibleControls()), one OK button.
AlertSpec failure(const QString& message);
// Why the application ends at once: its start-up failed.
QString startFailed(const QString& reason);
// The name proposed for an exported activity log.
QString logExportName();

// The hidden-files answer: nothing for Cancel.
struct HiddenFilesChoice {
    bool include;
    bool remember;
    bool operator==(const HiddenFilesChoice&) const = default;
};
std::optional<HiddenFilesChoice> hiddenFilesChoice(const AlertAnswer& answer);

} // namespace pemo::PromptTexts
