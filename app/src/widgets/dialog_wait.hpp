#pragma once

#include <QCoroTask>
#include <QPointer>
#include <optional>
#include <type_traits>

class QDialog;

namespace tav {

// Waits until `dialog` finishes and gives its result code, or nothing when the dialog is
// destroyed first (for example with the screen that owns it). The dialog is not deleted:
// the caller deletes it after this returns, because the resume arrives queued.
QCoro::Task<std::optional<int>> waitForDialog(QDialog* dialog);

// Opens `dialog` window-modal, waits until it finishes and gives what `read` takes from it
// then; a value-initialised result when the dialog was destroyed first. The dialog is deleted
// afterwards.
template <typename Dialog, typename Read>
QCoro::Task<std::invoke_result_t<Read, Dialog&>> openAndRead(Dialog* dialog, Read read) {
    QPointer<Dialog> guard(dialog);
    dialog->open();
    auto waiting = waitForDialog(dialog);
    co_await std::move(waiting);
    std::invoke_result_t<Read, Dialog&> value{};
    if (guard) {
        value = read(*guard);
        guard->deleteLater();
    }
    co_return value;
}

} // namespace tav
