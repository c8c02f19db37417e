#pragma once

#include <QAbstractButton>

namespace tav {

// An on/off switch: a rounded track in the accent colour when on, a white knob.
class SwitchButton : public QAbstractButton {
public:
    explicit SwitchButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {44, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tav
