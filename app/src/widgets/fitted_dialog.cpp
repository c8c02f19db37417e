/*
 * Resizes a dialog to the height its layout needs, both when it is shown and after each layout
 * request that reaches it.
 */
#include "widgets/fitted_dialog.hpp"

#include <QEvent>
#include <QLayout>

namespace tav {

FittedDialog::FittedDialog(int width, QWidget* parent) : QDialog(parent) {
    setFixedWidth(width);
}

bool FittedDialog::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // The layout has been brought up to date when its request reaches the widget.
    if (event->type() == QEvent::LayoutRequest) {
        fitHeight();
    }
    return handled;
}

void FittedDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    fitHeight();
}

void FittedDialog::fitHeight() {
    QLayout* content = layout();
    if (!content) {
        return;
    }
    content->activate();
    int height = content->totalHeightForWidth(width());
    // A negative height means that nothing in the layout has a height depending on its width, so
    // the size hint decides.
    if (height < 0) {
        height = content->totalSizeHint().height();
    }
    if (height > 0 && height != this->height()) {
        resize(width(), height);
    }
}

} // namespace tav
