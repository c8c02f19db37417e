#pragma once

// The in-window notice of new messages and friend activity: a bell, the title, two lines of
// body, "查看" and a close button. Screen readers hear it as a live region.

#include <QFrame>
#include <functional>

class QLabel;
class QPushButton;

namespace tav {

class DesktopIncomingNotice : public QFrame {
public:
    explicit DesktopIncomingNotice(QWidget* parent = nullptr);

    void setContent(const QString& title, const QString& body);
    // Tells screen readers about the notice now shown.
    void announce();
    QString title() const { return _titleText; }
    QString body() const { return _bodyText; }

    std::function<void()> onOpen;
    std::function<void()> onClose;

    static constexpr int kWidth = 340;

private:
    QLabel* _title;
    QLabel* _body;
    QString _titleText;
    QString _bodyText;
};

} // namespace tav
