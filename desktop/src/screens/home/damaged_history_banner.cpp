/*
 * Shows the first damaged record file of the view model and lets the user move it aside. A click
 * runs _setAside, which marks the banner busy and starts a detached coroutine; when the move ends,
 * the coroutine stores any error text and calls render() again. render() derives visibility, path
 * and button state from the view model and `_busy`, so it has to follow each change of either.
 */
#include "screens/home/damaged_history_banner.hpp"

#include "core/async.hpp"
#include "core/errors.hpp"
#include "features/home/home_view_model.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tav {

DamagedHistoryBanner::DamagedHistoryBanner(HomeViewModel& viewModel, QWidget* parent)
    : QFrame(parent), _viewModel(viewModel) {
    setObjectName(QStringLiteral("damaged-history-banner"));
    setProperty("role", "card");
    setAccessibleName(QStringLiteral("聊天记录文件已损坏"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("聊天记录文件已损坏，新消息暂不保存，留在节点上等待。"
                                            "移到一旁后，记录从现在起重新保存。"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    column->addWidget(title);
    _path = new QLabel;
    _path->setObjectName(QStringLiteral("damaged-history-path"));
    _path->setAccessibleName(QStringLiteral("聊天记录文件位置"));
    _path->setTextFormat(Qt::PlainText);
    _path->setProperty("role", "muted");
    _path->setWordWrap(true);
    _path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(_path);
    _error = new QLabel;
    _error->setObjectName(QStringLiteral("damaged-history-error"));
    _error->setTextFormat(Qt::PlainText);
    _error->setProperty("role", "error");
    _error->setWordWrap(true);
    _error->hide();
    column->addWidget(_error);
    // The column's labels were made without a parent; joining the row, which belongs to this
    // banner, makes them its children.
    row->addLayout(column, 1);
    _button = new QPushButton(QStringLiteral("移到一旁"));
    _button->setObjectName(QStringLiteral("damaged-history-set-aside"));
    _button->setAccessibleName(QStringLiteral("将损坏的聊天记录文件移到一旁"));
    row->addWidget(_button, 0, Qt::AlignVCenter);
    connect(_button, &QPushButton::clicked, this, &DamagedHistoryBanner::_setAside);
    render();
}

void DamagedHistoryBanner::render() {
    const QStringList files = _viewModel.damagedHistoryFiles();
    setVisible(!files.isEmpty());
    // value(0) gives an empty string for an empty list, so the hidden banner needs no special
    // case.
    _path->setText(files.value(0));
    _button->setEnabled(!_busy);
    _button->setText(_busy ? QStringLiteral("正在移动…") : QStringLiteral("移到一旁"));
}

void DamagedHistoryBanner::_setAside() {
    const QStringList files = _viewModel.damagedHistoryFiles();
    // The list is read afresh, as it may have changed since the last render(). The check also
    // makes files.first() below valid.
    if (_busy || files.isEmpty()) {
        return;
    }
    _busy = true;
    _error->hide();
    render();
    // The lambda captures nothing: parameters are copied into the coroutine's frame, while
    // captures would vanish with `run` when this method returns.
    auto run = [](QPointer<DamagedHistoryBanner> self, HomeViewModel* viewModel,
                  QString path) -> QCoro::Task<void> {
        // Stays empty on success, which hides the error label below.
        QString failure;
        try {
            auto moving = viewModel->setAsideDamagedHistory(path);
            co_await std::move(moving);
        } catch (const AppError& error) {
            failure = error.message();
        } catch (...) {
            failure = QStringLiteral("无法移走聊天记录文件");
        }
        // The banner may be destroyed while the move is awaited; the QPointer is null then and no
        // member may be touched.
        if (!self) {
            co_return;
        }
        // Must be cleared before render(), which otherwise leaves the button disabled.
        self->_busy = false;
        self->_error->setText(failure);
        self->_error->setVisible(!failure.isEmpty());
        self->render();
    };
    detach(run(QPointer(this), &_viewModel, files.first()));
}

} // namespace tav
