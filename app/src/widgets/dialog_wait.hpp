#pragma once

#include <QCoroTask>
#include <optional>

class QDialog;

namespace tav {

// Waits until `dialog` finishes and gives its result code, or nothing when the dialog is
// destroyed first (for example with the screen that owns it). The dialog is not deleted:
// the caller deletes it after this returns, because the resume arrives queued.
QCoro::Task<std::optional<int>> waitForDialog(QDialog* dialog);

} // namespace tav
