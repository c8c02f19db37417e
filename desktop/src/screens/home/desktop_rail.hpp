#pragma once

// The workspace's navigation rail: the own avatar on top, then the four section buttons.

#include <QAbstractButton>
#include <QPixmap>
#include <QWidget>
#include <functional>

class QTimer;

namespace tav {

// One section button: icon, label, raised in the accent colour when selected, an unread
// badge at its corner.
class RailButton : public QAbstractButton {
public:
    RailButton(const QString& icon, const QString& label, QWidget* parent = nullptr);
    void setSelected(bool selected);
    void setBadge(int count);
    int badge() const { return _badge; }
    QSize sizeHint() const override { return {52, 56}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    void updateAccessibleText();

    QString _icon;
    QString _label;
    bool _selected = false;
    int _badge = 0;
};

// The own avatar: a round picture, or a person on a light grey disc; its tooltip names the
// account after a short hover.
class RailAvatar : public QAbstractButton {
public:
    explicit RailAvatar(QWidget* parent = nullptr);
    void setContent(const QPixmap& picture, const QString& profileName, const QString& handle);
    QSize sizeHint() const override { return {40, 40}; }
    // The text the hover shows.
    QString hoverText() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    bool event(QEvent* event) override;

private:
    QPixmap _picture;
    QString _name;
    QString _handle;
    QTimer* _hoverDelay;
};

class DesktopRail : public QWidget {
public:
    explicit DesktopRail(QWidget* parent = nullptr);

    void setContent(int section, const QPixmap& avatar, const QString& profileName,
                    const QString& handle, int unreadChats, int unreadFriendActivity);

    std::function<void(int section)> onSelect;

    static constexpr int kWidth = 60;

private:
    RailAvatar* _avatar;
    QList<RailButton*> _buttons;
};

} // namespace tav
