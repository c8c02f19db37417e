/*
 * Paints the rounded window that calls appear in, moves and resizes it under the pointer, and
 * builds the labels, picture and round buttons placed inside it. A left press in CallWindow
 * chooses between resizing and moving and offers the job to the window system first; only when
 * that declines does the press leave state that later move events follow and the release clears.
 * Colours come from a CallLook handed to each builder. The builders fix shape and style once,
 * while the show functions can be called repeatedly as the call's state changes, with the same
 * look the part was built with.
 */
#include "screens/calls/call_window.hpp"

#include "core/theme.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace tav {

namespace {

const QString kIcons = QStringLiteral(":/assets/icons/");
// Width in pixels of the band along each side that counts as an edge; the lower right corner takes
// three times as much, a 15 by 15 square.
constexpr int kEdge = 5;

// Shared by painting and masking, so the drawn outline and the cut corners follow the same curve.
QPainterPath roundedPath(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, kCallWindowRadius, kCallWindowRadius);
    return path;
}

// The edges of `area` that `at` lies on, away from the rounded corners but for the lower
// right one.
Qt::Edges edgesAt(const QRect& area, const QPoint& at) {
    // `at` is relative to the window's own top left, so only the size of `area` matters: at 400
    // wide, the left band is x 0 to 4 and the right band is x 395 to 399.
    const bool left = at.x() < kEdge;
    const bool right = at.x() >= area.width() - kEdge;
    const bool top = at.y() < kEdge;
    const bool bottom = at.y() >= area.height() - kEdge;
    // Tested first because the ranges below leave out the last 22 pixels of each side, so this
    // corner would otherwise give no edges. In a 400 by 300 window it starts at x 385, y 285.
    if (at.x() >= area.width() - 3 * kEdge && at.y() >= area.height() - 3 * kEdge) {
        return Qt::RightEdge | Qt::BottomEdge;
    }
    // For a height of 300 this holds for y 22 to 277. Since the radius exceeds the edge band, a
    // left or right edge never combines with a top or bottom one below.
    const bool alongSide =
        at.y() >= kCallWindowRadius && at.y() < area.height() - kCallWindowRadius;
    const bool alongTopOrBottom =
        at.x() >= kCallWindowRadius && at.x() < area.width() - kCallWindowRadius;
    Qt::Edges edges;
    if (alongSide && left) {
        edges |= Qt::LeftEdge;
    }
    if (alongSide && right) {
        edges |= Qt::RightEdge;
    }
    if (alongTopOrBottom && top) {
        edges |= Qt::TopEdge;
    }
    if (alongTopOrBottom && bottom) {
        edges |= Qt::BottomEdge;
    }
    return edges;
}

// Expects at least one edge: an empty set would come out as the vertical cursor, so the caller
// checks first.
Qt::CursorShape edgeCursor(Qt::Edges edges) {
    if (edges == (Qt::RightEdge | Qt::BottomEdge)) {
        return Qt::SizeFDiagCursor;
    }
    return edges & (Qt::LeftEdge | Qt::RightEdge) ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

} // namespace

// Ending and answering keep the same fixed red and green as in the dark look; the other colours
// come from the theme.
CallLook CallLook::themed(const VornTheme& theme) {
    return CallLook{
        .ground = theme.surface,
        .border = theme.cardBorder,
        .title = theme.titleForeground,
        .name = theme.titleForeground,
        .status = theme.mutedText,
        .warning = theme.warningText,
        .control = theme.callControl,
        .controlHover = theme.callControlHover,
        .controlDisabled = theme.callControlDisabled,
        .icon = theme.titleForeground,
        .iconDisabled = theme.mutedText,
        .label = theme.mutedText,
        .pictureFill = theme.callAvatarFill,
        .pictureIcon = theme.callAvatarIcon,
        .hangUp = QColor(0xE5, 0x48, 0x3C),
        .answer = QColor(0x1F, 0xA4, 0x63),
    };
}

// `control` has to differ from `hangUp` and `answer`, because roundCallButton recognises a media
// button by comparing its fill with `control`.
CallLook CallLook::dark() {
    return CallLook{
        .ground = QColor(0x14, 0x18, 0x1D),
        .border = QColor(0x2E, 0x35, 0x3D),
        .title = QColor(0xE6, 0xEC, 0xE8),
        .name = QColor(Qt::white),
        .status = QColor(0xC9, 0xCE, 0xD6),
        .warning = QColor(0xFF, 0xC8, 0x6B),
        .control = QColor(0x3A, 0x41, 0x4A),
        .controlHover = QColor(0x46, 0x4E, 0x58),
        .controlDisabled = QColor(0x2A, 0x2F, 0x36),
        .icon = QColor(Qt::white),
        .iconDisabled = QColor(0x8A, 0x92, 0x9C),
        .label = QColor(0xC9, 0xCE, 0xD6),
        .pictureFill = QColor(0x2E, 0x35, 0x3D),
        .pictureIcon = QColor(0xB8, 0xBF, 0xC8),
        .hangUp = QColor(0xE5, 0x48, 0x3C),
        .answer = QColor(0x1F, 0xA4, 0x63),
    };
}

CallWindow::CallWindow(CallLook look, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), _look(std::move(look)) {
    // Leaves the area outside the painted rounded shape see-through instead of filled with the
    // widget's background.
    setAttribute(Qt::WA_TranslucentBackground);
}

void CallWindow::setResizable(bool resizable) {
    // Tracking delivers move events while no button is held, which mouseMoveEvent needs to change
    // the cursor over an edge.
    _resizable = resizable;
    // The edges lie in the window's margin, where no child takes the pointer.
    setMouseTracking(resizable);
}

void CallWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The border pen is one pixel wide and centred on the path. Moving the path in by half a pixel
    // keeps the whole stroke inside the window: at 400 wide it runs from 0.5 to 399.5 and the
    // stroke covers 0 to 400.
    const QPainterPath path = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.fillPath(path, _look.ground);
    painter.setPen(QPen(_look.border, 1));
    painter.drawPath(path);
}

void CallWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Where the system draws no transparency the corners are cut away.
    setMask(QRegion(roundedPath(QRectF(rect())).toFillPolygon().toPolygon()));
}

void CallWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // A window that is not resizable has no edges, so a press anywhere on its background moves it.
    const Qt::Edges edges = _resizable ? edgesAt(rect(), event->position().toPoint()) : Qt::Edges();
    // The window system moves and resizes the window where it can (it alone can on some
    // systems); elsewhere the window follows the pointer itself.
    if (edges) {
        // The window handle is null until the native window exists, and startSystemResize returns
        // false where the platform does not support it; both lead to resizing by hand from the
        // values stored here.
        if (!windowHandle() || !windowHandle()->startSystemResize(edges)) {
            _resizing = edges;
            _pressedAt = event->globalPosition().toPoint();
            _pressedGeometry = geometry();
        }
        return;
    }
    if (windowHandle() && windowHandle()->startSystemMove()) {
        return;
    }
    // Keeps the pointer's offset from the frame's corner, since move() positions the frame.
    // Pressed at (150, 100) with the window at (100, 80), the offset is (50, 20); a pointer at
    // (160, 110) then puts the window at (110, 90).
    _dragFrom = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CallWindow::mouseMoveEvent(QMouseEvent* event) {
    // Without the left button this is hovering: only the cursor changes, and it is restored once
    // the pointer leaves the edge.
    if (!(event->buttons() & Qt::LeftButton)) {
        const Qt::Edges edges =
            _resizable ? edgesAt(rect(), event->position().toPoint()) : Qt::Edges();
        if (edges) {
            setCursor(edgeCursor(edges));
        } else {
            unsetCursor();
        }
        return;
    }
    if (_dragFrom) {
        move(event->globalPosition().toPoint() - *_dragFrom);
        return;
    }
    // Neither state is set when the window system took over the press, so such moves are left
    // alone.
    if (!_resizing) {
        return;
    }
    // Measured in global coordinates from the geometry at the press, not from the last step. The
    // window may move under the pointer without disturbing the result, and a drag past the minimum
    // size and back picks up where it left off.
    const QPoint delta = event->globalPosition().toPoint() - _pressedAt;
    const QRect start = _pressedGeometry;
    const QSize least = minimumSize();
    QRect next = start;
    if (_resizing & Qt::LeftEdge) {
        // The right side stays put, so the left may go no further than the minimum width allows.
        // With x 100, width 400 and minimum 300 it stops at 200; without the limit the window
        // would be pushed along to the right.
        next.setLeft(std::min(start.left() + delta.x(), start.x() + start.width() - least.width()));
    }
    if (_resizing & Qt::RightEdge) {
        // The left side stays put here, so limiting the width is enough: 400 wide dragged by -150
        // with a minimum of 300 gives 300.
        next.setWidth(std::max(least.width(), start.width() + delta.x()));
    }
    if (_resizing & Qt::TopEdge) {
        next.setTop(std::min(start.top() + delta.y(), start.y() + start.height() - least.height()));
    }
    if (_resizing & Qt::BottomEdge) {
        next.setHeight(std::max(least.height(), start.height() + delta.y()));
    }
    setGeometry(next);
}

// Ends whichever of the two hand-driven actions was under way; the release of any button does so.
void CallWindow::mouseReleaseEvent(QMouseEvent*) {
    _dragFrom.reset();
    _resizing = {};
}

QLabel* callTitle(const QString& objectName, const QString& text, const CallLook& look,
                  QWidget* parent) {
    QLabel* title = plainLabel(text, parent);
    title->setObjectName(objectName);
    // QColor::name() gives #rrggbb, so a look's alpha would be lost in this and the other style
    // sheets, though not in what is painted directly.
    title->setStyleSheet(
        QStringLiteral("color: %1; font-size: 15px; font-weight: 600;").arg(look.title.name()));
    return title;
}

CallNameLabel::CallNameLabel(const QString& objectName, const CallLook& look, QWidget* parent)
    : QLabel(parent) {
    setObjectName(objectName);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    // Ignoring the width hint keeps a long name from widening the window; the label takes what the
    // layout gives and cuts the text to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(40);
    setStyleSheet(
        QStringLiteral("color: %1; font-size: 22px; font-weight: 700;").arg(look.name.name()));
}

void CallNameLabel::setName(const QString& name) {
    // An unchanged name needs no work. The check for empty text lets the call through while
    // nothing is displayed yet, since `_name` also starts out empty.
    if (name == _name && !text().isEmpty()) {
        return;
    }
    _name = name;
    setToolTip(plainToolTip(name));
    setAccessibleName(name);
    _elide();
}

void CallNameLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    _elide();
}

// Cuts from the full `_name` rather than the displayed text, so letters come back when the label
// grows. The floor of 40 matches the label's minimum width.
void CallNameLabel::_elide() {
    setText(fontMetrics().elidedText(_name, Qt::ElideRight, std::max(40, width())));
}

QLabel* callStatusLine(const QString& objectName, const CallLook& look, QWidget* parent) {
    QLabel* line = plainLabel({}, parent);
    line->setObjectName(objectName);
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    line->setAccessibleDescription(QStringLiteral("通话状态"));
    // Gives the empty line its normal colour from the start.
    showCallStatus(line, {}, false, look);
    return line;
}

void showCallStatus(QLabel* line, const QString& text, bool problem, const CallLook& look) {
    line->setText(text);
    const QString style = QStringLiteral("color: %1; font-size: 14px;")
                              .arg((problem ? look.warning : look.status).name());
    // Setting a style sheet makes Qt restyle the widget, so a change of text alone, such as a
    // running call time, skips it.
    if (line->styleSheet() != style) {
        line->setStyleSheet(style);
    }
}

QLabel* callWarning(const QString& objectName, const QString& text, const CallLook& look,
                    QWidget* parent) {
    QLabel* warning = plainLabel(text, parent);
    warning->setObjectName(objectName);
    warning->setAlignment(Qt::AlignCenter);
    warning->setWordWrap(true);
    warning->setAccessibleName(text);
    warning->setStyleSheet(
        QStringLiteral("color: %1; font-size: 13px; padding-top: 6px;").arg(look.warning.name()));
    // Hidden explicitly, so showing the window does not reveal it; whoever needs the warning must
    // show it.
    warning->hide();
    return warning;
}

// `picture` may be empty. It is asked again at each paint and its result is not kept, so a picture
// that arrives later appears with the next repaint.
CallPicture::CallPicture(const QString& objectName, int diameter, const CallLook& look,
                         QWidget* parent, std::function<QPixmap()> picture)
    : QWidget(parent), _fill(look.pictureFill), _icon(look.pictureIcon),
      _picture(std::move(picture)) {
    setObjectName(objectName);
    setFixedSize(diameter, diameter);
}

bool CallPicture::showsPicture() const {
    // Tests the function before calling it, because calling an empty std::function throws.
    return _picture && !_picture().isNull();
}

void CallPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    // Painted under both the picture and the icon, so it shows through transparent parts of
    // either.
    painter.fillPath(circle, _fill);
    const QPixmap picture = _picture ? _picture() : QPixmap();
    if (!picture.isNull()) {
        painter.setClipPath(circle);
        // Scaled in device pixels to stay sharp, then converted back to logical size for placing.
        // A 300 by 200 picture in a circle of 100 at ratio 2 stays 300 by 200, is shown as 150 by
        // 100 from x -25, and the clip trims both sides.
        const QPixmap cover = picture.scaled(
            size() * devicePixelRatioF(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        const QSizeF shown = QSizeF(cover.size()) / devicePixelRatioF();
        painter.drawPixmap(
            QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown),
            cover, QRectF(cover.rect()));
        return;
    }
    const int icon = qRound(width() * 0.52);
    painter.drawPixmap(
        QRect((width() - icon) / 2, (height() - icon) / 2, icon, icon),
        tintedPixmap(kIcons + QStringLiteral("person.svg"), _icon, icon, devicePixelRatioF()));
}

// The item belongs to `parent` and holds the button and label; the returned struct only points at
// them. `label` stays null when `labelled` is false.
RoundCallButton roundCallButton(const QString& objectName, const QColor& fill, const CallLook& look,
                                QWidget* parent, CallButtonSize size, bool labelled) {
    const int across = size == CallButtonSize::large ? 62 : 52;
    const int icon = size == CallButtonSize::large ? 28 : 24;
    RoundCallButton result;
    result.item = new QWidget(parent);
    result.item->setObjectName(objectName + QStringLiteral("-item"));
    auto* column = new QVBoxLayout(result.item);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    result.button = new QToolButton(result.item);
    result.button->setObjectName(objectName);
    result.button->setFixedSize(across, across);
    result.button->setIconSize(QSize(icon, icon));
    result.button->setCursor(Qt::PointingHandCursor);
    // The media buttons take the look's own shades; a coloured one is lighter under the
    // pointer and darker while it cannot be used.
    const bool media = fill == look.control;
    // Kept for showRoundCallButton, which picks the icon's tint by it.
    result.media = media;
    // The disabled rule comes last so that it wins over the hover rule when the pointer rests on a
    // disabled button. Half the width as radius makes the button a circle: 31 for 62, 26 for 52.
    result.button->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; border: none; border-radius: %2px; }"
                       "QToolButton:hover { background: %3; }"
                       "QToolButton:disabled { background: %4; }")
            .arg(fill.name())
            .arg(across / 2)
            .arg((media ? look.controlHover : fill.lighter(112)).name(),
                 (media ? look.controlDisabled : fill.darker(140)).name()));
    column->addWidget(result.button, 0, Qt::AlignHCenter);
    if (labelled) {
        result.label = plainLabel({}, result.item);
        result.label->setObjectName(objectName + QStringLiteral("-label"));
        result.label->setAlignment(Qt::AlignCenter);
        result.label->setStyleSheet(
            QStringLiteral("color: %1; font-size: 13px;").arg(look.label.name()));
        column->addWidget(result.label, 0, Qt::AlignHCenter);
    }
    return result;
}

// `available` affects only the tint of a media button's icon; enabling or disabling the button is
// left to the caller.
void showRoundCallButton(const RoundCallButton& button, const QString& text,
                         const QString& iconName, const CallLook& look, bool available) {
    if (button.label) {
        button.label->setText(text);
    }
    button.button->setToolTip(text);
    button.button->setAccessibleName(text);
    // White on the coloured buttons.
    const QColor tint = !button.media ? QColor(Qt::white)
                        : available   ? look.icon
                                      : look.iconDisabled;
    button.button->setIcon(tintedIcon(kIcons + iconName + QStringLiteral(".svg"), tint,
                                      button.button->iconSize().width()));
}

// A missing microphone takes precedence over muting: with both set, the text says it is
// unavailable.
void showMicrophoneButton(const RoundCallButton& button, bool muted, bool unavailable,
                          const CallLook& look) {
    showRoundCallButton(button,
                        unavailable ? QStringLiteral("麦克风不可用")
                        : muted     ? QStringLiteral("取消静音")
                                    : QStringLiteral("静音"),
                        muted || unavailable ? QStringLiteral("mic_off") : QStringLiteral("mic"),
                        look, !unavailable);
    // Set in both directions, so the button becomes usable again when a microphone returns.
    button.button->setEnabled(!unavailable);
}

// The row is returned without a parent, so the caller has to add it to a layout or widget. Equal
// stretches at both ends centre the items.
QHBoxLayout* callButtonRow(std::initializer_list<QWidget*> items, int spacing) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->addStretch(1);
    for (QWidget* item : items) {
        // Aligned at the top so the circles stay level even when the labels beneath differ in
        // height or are absent.
        row->addWidget(item, 0, Qt::AlignTop);
    }
    row->addStretch(1);
    return row;
}

} // namespace tav
