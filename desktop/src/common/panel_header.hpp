#pragma once

#include <QWidget>

class QLabel;

namespace tav {

// The title and subtitle at the top of a content pane.
class DesktopPanelHeader : public QWidget {
public:
    DesktopPanelHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& subtitle);

private:
    QLabel* _title;
    QLabel* _subtitle;
};

} // namespace tav
