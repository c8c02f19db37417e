#pragma once

#include <QDialog>

namespace tav {

// A dialog of fixed width whose height follows its content, wrapped lines included: a top
// level window does not grow by itself when a nested part of it shows, hides or re-wraps.
class FittedDialog : public QDialog {
public:
    explicit FittedDialog(int width, QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fitHeight();
};

} // namespace tav
