#pragma once

#include <QString>

class QWidget;

namespace tav {

// Shows `text` for a few seconds at the bottom of the window that holds `anchor`. A new
// notice replaces the one on screen.
void showTransientNotice(QWidget* anchor, const QString& text, int durationMs = 3000);

// The text of the notice currently shown in that window, empty when none. For tests.
QString currentTransientNotice(QWidget* anchor);

} // namespace tav
