#pragma once

class QCoreApplication;

namespace tav {

// Qt's own texts (file dialogs, standard buttons, the context menus of text fields) in the
// interface language, Simplified Chinese. The catalogues come with the system's Qt
// (Debian: qt6-translations-l10n); without them Qt's English texts stay. Returns whether the
// catalogue was found.
bool installQtTranslations(QCoreApplication& application);

} // namespace tav
