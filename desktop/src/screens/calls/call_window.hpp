#pragma once

// The frame every call window shares: a frameless window with rounded corners that is moved
// by its background, its colours (the one-to-one window follows the theme, the visitor and
// group windows sit on a dark ground in either theme), the title, name and status lines, the
// round picture of the other side and the round buttons with their labels.

#include <QColor>
#include <QDialog>
#include <QLabel>
#include <QString>
#include <functional>
#include <initializer_list>
#include <optional>

class QHBoxLayout;
class QToolButton;

namespace tav {

struct VornTheme;

struct CallLook {
    QColor ground;
    QColor border; // the hairline that keeps the window apart from what lies behind it
    QColor title;
    QColor name;
    QColor status;
    QColor warning; // a missing microphone or camera, a failed action
    QColor control; // round buttons that switch media (microphone, output, camera)
    QColor controlHover;
    QColor controlDisabled;
    QColor icon;
    QColor iconDisabled;
    QColor label; // under round buttons
    QColor pictureFill;
    QColor pictureIcon;
    QColor hangUp; // ends or refuses a call
    QColor answer;

    // The current theme's card colours.
    static CallLook themed(const VornTheme& theme);
    // A dark ground whatever the theme.
    static CallLook dark();
};

inline constexpr int kCallWindowRadius = 22;

// A frameless call window with rounded corners; pressing on its background and dragging
// moves it. A resizable one takes its size from its edges too.
class CallWindow : public QDialog {
    Q_OBJECT
public:
    explicit CallWindow(CallLook look, QWidget* parent = nullptr);

    const CallLook& look() const { return _look; }
    void setResizable(bool resizable);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    CallLook _look;
    bool _resizable = false;
    std::optional<QPoint> _dragFrom;
    Qt::Edges _resizing;
    QPoint _pressedAt;
    QRect _pressedGeometry;
};

// The window's title line, small and bold.
QLabel* callTitle(const QString& objectName, const QString& text, const CallLook& look,
                  QWidget* parent);

// The other side's name on one line, large and bold, cut with an ellipsis to the width it
// gets; the whole name is its tooltip and accessible name.
class CallNameLabel : public QLabel {
public:
    CallNameLabel(const QString& objectName, const CallLook& look, QWidget* parent);
    void setName(const QString& name);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _elide();
    QString _name;
};

// The status line, centred: the call's state or time, in the warning colour for a problem.
QLabel* callStatusLine(const QString& objectName, const CallLook& look, QWidget* parent);
void showCallStatus(QLabel* line, const QString& text, bool problem, const CallLook& look);
// A warning under the status line, hidden until shown.
QLabel* callWarning(const QString& objectName, const QString& text, const CallLook& look,
                    QWidget* parent);

// The other side's round picture: `picture` when it gives one, scaled to cover, else a
// person icon.
class CallPicture : public QWidget {
public:
    CallPicture(const QString& objectName, int diameter, const CallLook& look, QWidget* parent,
                std::function<QPixmap()> picture = {});
    bool showsPicture() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _fill;
    QColor _icon;
    std::function<QPixmap()> _picture;
};

// A round button, and with `labelled` its label beneath, in an item that holds both (named
// objectName + "-item" and objectName + "-label"). Large buttons are 62 across, small ones 52.
struct RoundCallButton {
    QWidget* item = nullptr;
    QToolButton* button = nullptr;
    QLabel* label = nullptr;
    // Switches media (takes the look's control shades) rather than ending or answering.
    bool media = false;
};
enum class CallButtonSize { small, large };
RoundCallButton roundCallButton(const QString& objectName, const QColor& fill, const CallLook& look,
                                QWidget* parent, CallButtonSize size = CallButtonSize::large,
                                bool labelled = true);
// What the button says: its label, tooltip and accessible name are `text`; its icon is
// `iconName` from the icon set, dimmed while the button cannot be used.
void showRoundCallButton(const RoundCallButton& button, const QString& text,
                         const QString& iconName, const CallLook& look, bool available = true);
// The microphone's button: "静音", "取消静音" while muted, or "麦克风不可用" (and not usable)
// without a microphone, since there is nothing to mute then.
void showMicrophoneButton(const RoundCallButton& button, bool muted, bool unavailable,
                          const CallLook& look);
// A centred row of `items`, `spacing` apart.
QHBoxLayout* callButtonRow(std::initializer_list<QWidget*> items, int spacing);

} // namespace tav
