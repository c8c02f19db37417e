#pragma once

#include <QWidget>

namespace tav {

// "关于Tavelin": the dark banner with the icon and the tagline, and the version line.
class DesktopAboutPage : public QWidget {
    Q_OBJECT
public:
    explicit DesktopAboutPage(QWidget* parent = nullptr);
};

} // namespace tav
