#pragma once

// The application's questions as data, and the seam through which they reach a person.
// PemoApp words every question (PromptTexts) and reads its answer; the windows only draw an
// AlertSpec and report which button was pressed. Tests put scripted answers behind the seam.

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stop_token>

namespace pemo {

// One modal question: a message, an explanation, buttons, and optionally a hidden text field
// or a check box. Texts are plain text.
struct AlertSpec {
    enum class Style { informational, warning, critical };

    Style style = Style::informational;
    QString message;     // the bold first line
    QString informative; // the explanation below it
    QStringList buttons; // in this order; buttons[defaultButton] answers Return
    int defaultButton = 0;
    int cancelButton = 0; // Escape, closing the dialog and a stop choose it
    bool secureField = false;                  // a hidden text field; its accessible name is message
    std::optional<QString> textField;          // a plain text field holding this text, with the focus
    bool protectFromCapture = false;           // wanted hidden from screenshots (no Linux API)
    std::optional<QString> checkBox;           // a check box with this title, unchecked at first
    std::optional<int> destructiveButton;      // the button drawn as the one that destroys data

    bool operator==(const AlertSpec&) const = default;
};

struct AlertAnswer {
    int button = 0;  // index into AlertSpec::buttons
    QString text;    // the text field's text
    bool checked = false;

    bool operator==(const AlertAnswer&) const = default;
};

class PromptService {
public:
    virtual ~PromptService() = default;

    // Shows the alert application-modal and resolves when a button is pressed; a stop closes
    // it with its cancel button.
    virtual QCoro::Task<AlertAnswer> alert(AlertSpec spec, std::stop_token stop) = 0;
    // A folder chosen by the person (folders only, new ones may be made); nothing on cancel.
    virtual QCoro::Task<std::optional<QString>> chooseFolder(QString title, std::optional<QString> start,
                                                             std::stop_token stop) = 0;
    // A file to write, proposed under suggestedName; nothing on cancel.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString suggestedName, std::stop_token stop) = 0;
    // Raises the question shown now above every window (one hidden behind another window
    // holds up the questions waiting for their turn).
    virtual void bringToFront() {}
};

} // namespace pemo
