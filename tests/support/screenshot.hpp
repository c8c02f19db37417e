#pragma once

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace tav::test {

// Saves a picture of `widget` as NAME.png in $TAVELIN_SCREENSHOT_DIR when that is set, so
// that screens can be looked at by eye after a test run.
inline void saveScreenshot(QWidget* widget, const QString& name) {
    const QString dir = qEnvironmentVariable("TAVELIN_SCREENSHOT_DIR");
    if (dir.isEmpty()) {
        return;
    }
    QDir().mkpath(dir);
    widget->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

} // namespace tav::test
