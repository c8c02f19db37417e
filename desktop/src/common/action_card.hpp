#pragma once

#include <QAbstractButton>
#include <QColor>

namespace tav {

// A card with an icon in its accent colour, a bold title, a grey subtitle and an arrow; it
// takes a light fill of its accent while the pointer is over it.
class DesktopActionCard : public QAbstractButton {
public:
    DesktopActionCard(const QString& icon, const QString& title, const QString& subtitle,
                      const QColor& accent, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {320, 76}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    QString _icon;
    QString _title;
    QString _subtitle;
    QColor _accent;
};

} // namespace tav
