#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace tav {

// An icon resource drawn in one colour: every painted pixel of the picture takes `color`,
// keeping its coverage. Icons are stored in black so that screens colour them from the theme.
QPixmap tintedPixmap(const QString& resource, const QColor& color, int size,
                     qreal devicePixelRatio = 2.0);
QIcon tintedIcon(const QString& resource, const QColor& color, int size = 20);

} // namespace tav
