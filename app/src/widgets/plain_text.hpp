#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace tav {

// A label that shows its text as it is. QLabel on its own guesses rich text from the text, so
// a name or a node's message holding markup would be rendered (pictures read from any path,
// styled text posing as this client's own words): every label that shows text from outside is
// made here or set to plain text.
QLabel* plainLabel(const QString& text = {}, QWidget* parent = nullptr);

// A tooltip that shows `text` as it is. Tooltips too are taken as rich text when they look
// like it; such a text is escaped and wrapped so that it shows literally.
QString plainToolTip(const QString& text);

} // namespace tav
