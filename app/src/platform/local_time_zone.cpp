/*
 * Sets TZ to ":/etc/localtime" unless TZ already has a value or that file is absent, then applies
 * it with tzset().
 */
#include "platform/local_time_zone.hpp"

#include <QByteArray>
#include <QFileInfo>
#include <QtGlobal>

#include <time.h>

namespace tav {

void pinLocalTimeZone() {
    static const char* const kZoneFile = "/etc/localtime";
    if (!qEnvironmentVariableIsEmpty("TZ") || !QFileInfo::exists(QString::fromLatin1(kZoneFile))) {
        return;
    }
    qputenv("TZ", QByteArray(":") + kZoneFile);
    tzset();
}

} // namespace tav
