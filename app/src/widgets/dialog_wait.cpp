#include "widgets/dialog_wait.hpp"

#include <QCoroSignal>
#include <QDialog>

namespace tav {

namespace {

// Turns "finished" and "destroyed" into one signal that fires at most once, so that the
// waiting coroutine is resumed exactly once whichever comes first.
class DialogWatch : public QObject {
    Q_OBJECT
public:
    void fire(std::optional<int> code) {
        if (_fired) {
            return;
        }
        _fired = true;
        result = code;
        emit over();
    }

    std::optional<int> result;

signals:
    void over();

private:
    bool _fired = false;
};

} // namespace

QCoro::Task<std::optional<int>> waitForDialog(QDialog* dialog) {
    // Lives in this frame until the resume; its connections end with it.
    DialogWatch watch;
    QObject::connect(dialog, &QDialog::finished, &watch, [&watch](int code) { watch.fire(code); });
    QObject::connect(dialog, &QObject::destroyed, &watch, [&watch] { watch.fire(std::nullopt); });
    auto waiting = qCoro(&watch, &DialogWatch::over);
    co_await std::move(waiting);
    std::optional<int> code = watch.result;
    co_return code;
}

} // namespace tav

#include "dialog_wait.moc"
