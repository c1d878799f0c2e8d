#pragma once

// Qt's own texts (the standard buttons, the file dialogs) in the language of the
// application's texts, from the translations that come with Qt.

namespace pemo {

// Loads them into the running application once; a missing translation leaves Qt's English.
void installQtTranslations();

} // namespace pemo
