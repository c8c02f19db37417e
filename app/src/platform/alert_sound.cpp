/*
 * Beeps through QApplication; without one the cast fails and nothing happens.
 */
#include "platform/alert_sound.hpp"

#include <QApplication>

namespace tav {

void playPlatformAlertSound() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QApplication::beep();
    }
}

} // namespace tav
