#pragma once

#include <QString>

class QWidget;

namespace tav {

class FittedDialog;

// A small question with two answers: a title, a line of text, "取消"-like and a confirming
// button (red when `destructive`). Accepting means the confirming button. The dialog deletes
// itself when closed; open it with `open()` and wait with waitForDialog.
FittedDialog* questionDialog(QWidget* parent, const QString& objectName, const QString& title,
                             const QString& text, const QString& cancelText,
                             const QString& confirmText, bool destructive = false);

} // namespace tav
