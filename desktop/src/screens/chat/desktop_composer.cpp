/*
 * Collects a chat message and reports what the user asks for through signals. Enter in the field
 * and a click on the send button both end in requestSend, which drops the request while busy and
 * otherwise commits unfinished composition before signalling. The field sorts a paste into files,
 * picture or text, and only text enters the document. The more button runs a popup sheet in a
 * nested event loop, so other code can run before the choice comes back as a string. The busy
 * state is kept in both DesktopComposer and SendButton, and DesktopComposer::setBusy changes the
 * two together.
 */
#include "screens/chat/desktop_composer.hpp"

#include "core/theme.hpp"
#include "features/chat/emoji_rendering.hpp"
#include "widgets/icons.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace tav {

namespace {

constexpr int kMinVisibleLines = 2;
constexpr int kMaxVisibleLines = 4;
constexpr int kSendButtonWidth = 82;
constexpr int kSendButtonHeight = 36;
constexpr int kToolButtonSize = 32;
constexpr int kToolIconSize = 20;
constexpr int kSpinnerSize = 16;
constexpr int kSpinnerStepMs = 40;
constexpr int kSpinnerStepDegrees = 12;
constexpr int kSheetMaxWidth = 430;
constexpr int kSheetGap = 6;

// The pictures a paste may carry as bytes, the common lossless one first.
QList<QString> pastedImageFormats(const QMimeData* source) {
    // Keeps the source's own order except that PNG moves to the front: image/bmp, image/png,
    // image/jpeg becomes image/png, image/bmp, image/jpeg. The partition has to be the stable one,
    // or the order of the remaining formats would be unspecified.
    QList<QString> formats;
    for (const QString& format : source->formats()) {
        if (format.startsWith(QLatin1String("image/"))) {
            formats.append(format);
        }
    }
    std::stable_partition(formats.begin(), formats.end(), [](const QString& format) {
        return format == QLatin1String("image/png");
    });
    return formats;
}

// Returns the paths of the local files in a paste and skips other URLs. A copied web link
// therefore gives an empty list, and insertFromMimeData goes on to look for a picture or text.
QStringList pastedLocalFiles(const QMimeData* source) {
    QStringList paths;
    if (!source->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : source->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) {
            paths.append(url.toLocalFile());
        }
    }
    return paths;
}

// Decodes the offered formats in turn and returns the first that gives a picture, so one
// unreadable format does not lose the paste. Qt's own image data is the last resort. The result is
// a null image when nothing decodes, which callers must test for.
QImage pastedImage(const QMimeData* source) {
    for (const QString& format : pastedImageFormats(source)) {
        QImage image = QImage::fromData(source->data(format));
        if (!image.isNull()) {
            return image;
        }
    }
    if (source->hasImage()) {
        return qvariant_cast<QImage>(source->imageData());
    }
    return {};
}

// The send button: its text, or a turning white arc while the pane is busy. The arc's timer
// runs only while the arc is on screen.
class SendButton : public QPushButton {
public:
    explicit SendButton(QWidget* parent = nullptr) : QPushButton(QStringLiteral("发送"), parent) {
        // One turn takes 360 / 12 = 30 steps of 40 ms, or 1.2 seconds. The modulo keeps the angle
        // within 0 to 359 however long the button stays busy.
        _timer.setInterval(kSpinnerStepMs);
        connect(&_timer, &QTimer::timeout, this, [this] {
            _angle = (_angle + kSpinnerStepDegrees) % 360;
            update();
        });
    }

    // Swaps the label for the arc and back. The text is emptied while busy because the base class
    // paints it first and the arc would be drawn over it.
    void setBusy(bool busy) {
        _busy = busy;
        setText(busy ? QString() : QStringLiteral("发送"));
        setProperty("busy", busy);
        // A style sheet rule that selects on a dynamic property is not re-evaluated when the
        // property changes. Unpolishing and polishing again makes the [busy="true"] background set
        // by DesktopComposer take effect.
        style()->unpolish(this);
        style()->polish(this);
        syncTimer();
        update();
    }
    bool spinning() const { return _timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPushButton::paintEvent(event);
        if (!_busy) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(Qt::white, 2.0);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Centres the arc's square: for a button of 82 by 36 the top left corner is ((82 - 16) /
        // 2, (36 - 16) / 2) = (33, 10).
        const QRectF arc(QPointF(width() - kSpinnerSize, height() - kSpinnerSize) / 2.0,
                         QSizeF(kSpinnerSize, kSpinnerSize));
        // Qt angles are sixteenths of a degree, counter-clockwise: turn clockwise.
        painter.drawArc(arc, -_angle * 16, 270 * 16);
    }
    void showEvent(QShowEvent* event) override {
        QPushButton::showEvent(event);
        syncTimer();
    }
    void hideEvent(QHideEvent* event) override {
        QPushButton::hideEvent(event);
        syncTimer();
    }

private:
    // Called whenever one of its two conditions may have changed: from setBusy, showEvent and
    // hideEvent. A button made busy while hidden starts turning when it is shown.
    void syncTimer() {
        if (_busy && isVisible()) {
            _timer.start();
        } else {
            _timer.stop();
        }
    }

    QTimer _timer;
    bool _busy = false;
    int _angle = 0;
};

// Builds an icon-only button, so the label serves as both tooltip and accessible name. The button
// has no parent yet; it gets one when the row holding it is added to the composer's layout. Tab
// focus alone means a click leaves the keyboard focus in the text field.
QToolButton* toolButton(const QString& objectName, const QString& icon, const QString& label) {
    const VornTheme& theme = VornTheme::current();
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setIcon(tintedIcon(icon, theme.mutedText, kToolIconSize));
    button->setIconSize(QSize(kToolIconSize, kToolIconSize));
    button->setFixedSize(kToolButtonSize, kToolButtonSize);
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

// --- the text field ---

ComposerTextEdit::ComposerTextEdit(QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("composer-field"));
    setAcceptRichText(false);
    setPlaceholderText(QStringLiteral("输入消息"));
    setAccessibleName(QStringLiteral("输入消息"));
    // Tab moves on to the next widget instead of inserting a tab character, so the buttons can be
    // reached from the keyboard.
    setTabChangesFocus(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setInputMethodHints(Qt::ImhMultiLine);
    // Follows every change of the text's laid-out size, including wrapping after a width change.
    // The connection belongs to this document's current layout object, so giving the field another
    // document or layout would end the automatic resizing.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
    fitHeight();
}

int ComposerTextEdit::lineHeight() const {
    // The height the layout gives one line of the field's font, measured the way the field
    // lays its own text out.
    QTextDocument probe;
    probe.setDefaultFont(document()->defaultFont());
    // The margin is zeroed here because heightForLines adds the real document's margin once for
    // the whole text; counted here it would be multiplied by the number of lines.
    probe.setDocumentMargin(0);
    probe.setPlainText(QStringLiteral("中"));
    return qCeil(probe.size().height());
}

int ComposerTextEdit::heightForLines(int lines) const {
    // The part of the widget's height that is not viewport, such as the frame. It is the same at
    // any height, so it can be measured at the current one.
    const int chrome = height() - viewport()->height();
    return lines * lineHeight() + qCeil(2 * document()->documentMargin()) + chrome;
}

// Pins the widget's height to its content, within the bounds for two and four lines. Suppose a
// line is 20 high, the margin 4 and the chrome 2: the bounds are 2 * 20 + 8 + 2 = 50 and 4 * 20 +
// 8 + 2 = 90. One line asks for 30 and gets 50, while six lines ask for 130, get 90 and scroll.
void ComposerTextEdit::fitHeight() {
    const int chrome = height() - viewport()->height();
    const int content = qCeil(document()->size().height()) + chrome;
    const int target =
        std::clamp(content, heightForLines(kMinVisibleLines), heightForLines(kMaxVisibleLines));
    // setFixedHeight causes a resize event, which calls this method again; the test ends that loop
    // once the height fits. The minimum is compared as well because the height may match by chance
    // before it has ever been fixed.
    if (target != height() || minimumHeight() != target) {
        setFixedHeight(target);
    }
}

void ComposerTextEdit::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    fitHeight();
}

void ComposerTextEdit::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    // A new font or style can change the line height or the frame, and with them both bounds, even
    // though the text is the same.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        fitHeight();
    }
}

// Handles Return and keypad Enter here and leaves other keys to QTextEdit. The order matters: an
// active composition is checked first, then Shift for a line break, and what remains asks to send.
// Only Shift is tested, so Ctrl+Enter sends like a plain Enter.
void ComposerTextEdit::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    if (!_preedit.isEmpty()) {
        // The composition owns this key; a line break here would split what is being typed.
        event->accept();
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers & Qt::ShiftModifier) {
        textCursor().insertText(QStringLiteral("\n"));
        ensureCursorVisible();
        event->accept();
        return;
    }
    event->accept();
    emit sendRequested();
}

void ComposerTextEdit::inputMethodEvent(QInputMethodEvent* event) {
    // Recorded before the base class handles the event, so anything that runs during that handling
    // already sees the new state. A commit arrives with an empty preedit string, which lets Enter
    // send again.
    _preedit = event->preeditString();
    QTextEdit::inputMethodEvent(event);
}

// Has to accept every kind that insertFromMimeData handles, because QTextEdit asks here before it
// pastes or takes a drop. Pictures are judged by format name only; nothing is decoded for the
// question.
bool ComposerTextEdit::canInsertFromMimeData(const QMimeData* source) const {
    return !pastedLocalFiles(source).isEmpty() || !pastedImageFormats(source).isEmpty() ||
           source->hasImage() || source->hasText();
}

void ComposerTextEdit::insertFromMimeData(const QMimeData* source) {
    // Files win over a picture of them: a file manager's copy carries both.
    const QStringList files = pastedLocalFiles(source);
    if (!files.isEmpty()) {
        emit filesPasted(files);
        return;
    }
    // A null image means no picture could be read, even if an image format was offered, and the
    // paste falls through to its text.
    const QImage image = pastedImage(source);
    if (!image.isNull()) {
        emit imagePasted(image);
        return;
    }
    if (source->hasText()) {
        // "\r\n" is one line break, not two; a lone "\r" is one as well.
        QString text = source->text();
        // The pair has to be replaced before the lone "\r". In the other order "a\r\nb" would
        // become "a\n\nb", with an empty line between.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
        textCursor().insertText(text);
        ensureCursorVisible();
    }
}

// --- the composer ---

DesktopComposer::DesktopComposer(QWidget* parent) : QWidget(parent) {
    const VornTheme& theme = VornTheme::current();
    setObjectName(QStringLiteral("desktop-composer"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#desktop-composer { background: %1; border-top: 1px solid %2; }")
                      .arg(theme.surface.name(), theme.cardBorder.name()));

    // The widgets are created without a parent. Adding the two rows to the column layout, which is
    // installed on this widget, makes them its children.
    _emojiButton = toolButton(QStringLiteral("composer-emoji"),
                              QStringLiteral(":/assets/icons/mood.svg"), QStringLiteral("表情"));
    _moreButton = toolButton(QStringLiteral("composer-more"),
                             QStringLiteral(":/assets/icons/add.svg"), QStringLiteral("更多"));
    _screenshotButton =
        toolButton(QStringLiteral("composer-screenshot"),
                   QStringLiteral(":/assets/icons/screenshot.svg"), QStringLiteral("屏幕截图"));
    auto* hint = new QLabel(QStringLiteral("Enter 发送"));
    hint->setObjectName(QStringLiteral("composer-hint"));
    hint->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(theme.mutedText.name()));

    auto* tools = new QHBoxLayout;
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(4);
    tools->addWidget(_emojiButton);
    tools->addWidget(_moreButton);
    tools->addWidget(_screenshotButton);
    tools->addStretch(1);
    tools->addWidget(hint);

    _field = new ComposerTextEdit;
    // Works on the field's document, so the field must exist first and must keep that document.
    _emoji = new EmojiTextEditingController(_field->document());

    auto* send = new SendButton;
    send->setObjectName(QStringLiteral("composer-send"));
    send->setAccessibleName(QStringLiteral("发送"));
    send->setFixedSize(kSendButtonWidth, kSendButtonHeight);
    send->setProperty("role", "primary");
    // The field keeps the focus (and its input method) when the button is clicked.
    send->setFocusPolicy(Qt::TabFocus);
    send->setCursor(Qt::PointingHandCursor);
    send->setStyleSheet(QStringLiteral("QPushButton#composer-send { padding: 0; }"
                                       "QPushButton#composer-send[busy=\"true\"]:disabled {"
                                       " background: %1; }")
                            .arg(theme.accent.name()));
    _sendButton = send;

    auto* input = new QHBoxLayout;
    input->setContentsMargins(0, 0, 0, 0);
    input->setSpacing(10);
    input->addWidget(_field, 1);
    input->addWidget(_sendButton, 0, Qt::AlignBottom);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 12);
    column->setSpacing(6);
    column->addLayout(tools);
    column->addLayout(input);

    connect(_emojiButton, &QAbstractButton::clicked, this, &DesktopComposer::emojiRequested);
    connect(_screenshotButton, &QAbstractButton::clicked, this,
            &DesktopComposer::screenshotRequested);
    connect(_moreButton, &QAbstractButton::clicked, this, [this] {
        // The sheet runs its own event loop, and this composer may be deleted before the call
        // returns. The guarded pointer detects that; without it the signals below would be emitted
        // on a destroyed object.
        QPointer<DesktopComposer> self(this);
        const QString answer = showChatMoreActions(_moreButton);
        if (!self) {
            return;
        }
        if (answer == QLatin1String("image")) {
            emit imagesRequested();
        } else if (answer == QLatin1String("video")) {
            emit videosRequested();
        } else if (answer == QLatin1String("file")) {
            emit filesRequested();
        }
    });
    // The button and the Enter key share one slot, so the busy check and the input method commit
    // apply to both.
    connect(_sendButton, &QAbstractButton::clicked, this, &DesktopComposer::requestSend);
    connect(_field, &ComposerTextEdit::sendRequested, this, &DesktopComposer::requestSend);
    connect(_field, &ComposerTextEdit::imagePasted, this, &DesktopComposer::imagePasted);
    connect(_field, &ComposerTextEdit::filesPasted, this, &DesktopComposer::filesPasted);
    // Setting the focus on the composer puts it in the text field.
    setFocusProxy(_field);
}

void DesktopComposer::requestSend() {
    // The disabled button cannot get here while busy, but the field stays enabled and Enter still
    // does.
    if (_busy) {
        return;
    }
    // What an input method still composes belongs to the message being sent.
    QGuiApplication::inputMethod()->commit();
    emit sendRequested();
}

QString DesktopComposer::text() const {
    return _field->toPlainText();
}

void DesktopComposer::setText(const QString& text) {
    _field->setPlainText(text);
    // setPlainText leaves the cursor at the start; moving it to the end lets the user type on
    // after the given text.
    _field->moveCursor(QTextCursor::End);
}

// Locks the actions that would start another send. The field and the emoji button stay enabled, so
// the next message can be written meanwhile.
void DesktopComposer::setBusy(bool busy) {
    _busy = busy;
    _moreButton->setEnabled(!busy);
    _screenshotButton->setEnabled(!busy);
    _sendButton->setEnabled(!busy);
    // The cast holds because the constructor stores a SendButton in this member and nothing else
    // assigns it.
    static_cast<SendButton*>(_sendButton)->setBusy(busy);
}

bool DesktopComposer::spinnerRunning() const {
    return static_cast<SendButton*>(_sendButton)->spinning();
}

// --- the more-actions sheet ---

namespace {

// A popup above its anchor that closes on Escape or a click elsewhere and remembers the tile
// chosen.
class MoreActionsSheet : public QFrame {
public:
    explicit MoreActionsSheet(QWidget* window) : QFrame(window, Qt::Popup) {
        const VornTheme& theme = VornTheme::current();
        setObjectName(QStringLiteral("chat-more-actions"));
        setAccessibleName(QStringLiteral("更多操作"));
        // The sheet must outlive its closing, since showChatMoreActions reads the answer
        // afterwards and then deletes it.
        setAttribute(Qt::WA_DeleteOnClose, false);
        setStyleSheet(
            QStringLiteral("#chat-more-actions { background: %1; border: 1px solid %2;"
                           " border-radius: 16px; }"
                           "QToolButton { background: %3; border: 1.5px solid transparent;"
                           " border-radius: 14px; color: %4; font-size: 13px; padding: 10px; }"
                           "QToolButton:hover, QToolButton:focus { border-color: %5; }")
                .arg(theme.surface.name(), theme.cardBorder.name(), theme.subtleFill.name(),
                     theme.titleForeground.name(), theme.accent.name()));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(12);
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        const struct {
            const char* answer;
            const char* icon;
            const char* label;
        } tiles[] = {
            {"image", ":/assets/icons/photo.svg", "图片"},
            {"video", ":/assets/icons/videocam.svg", "视频"},
            {"file", ":/assets/icons/document.svg", "文件"},
        };
        for (const auto& tile : tiles) {
            auto* button = new QToolButton;
            const QString answer = QString::fromLatin1(tile.answer);
            const QString label = QString::fromUtf8(tile.label);
            button->setObjectName(QStringLiteral("chat-more-") + answer);
            button->setText(label);
            button->setAccessibleName(label);
            button->setIcon(tintedIcon(QString::fromLatin1(tile.icon), theme.accent, 28));
            button->setIconSize(QSize(28, 28));
            button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            button->setMinimumHeight(84);
            button->setFocusPolicy(Qt::StrongFocus);
            button->setCursor(Qt::PointingHandCursor);
            // The answer is stored before close(), because closing hides the sheet and that ends
            // the waiting loop. Closing in another way leaves the answer empty, which means no
            // choice.
            connect(button, &QToolButton::clicked, this, [this, answer] {
                _answer = answer;
                close();
            });
            row->addWidget(button, 1);
            _tiles.append(button);
        }
        column->addLayout(row);
    }

    const QString& answer() const { return _answer; }
    QToolButton* firstTile() const { return _tiles.first(); }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // The index is -1 when no tile has the focus. Left or Right then goes to the first tile,
        // and Enter is passed on to the base class.
        const int current = _tiles.indexOf(qobject_cast<QToolButton*>(focusWidget()));
        switch (event->key()) {
        case Qt::Key_Escape:
            close();
            return;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            const int step = event->key() == Qt::Key_Left ? -1 : 1;
            // Adding the size keeps the left operand from going negative. With three tiles, Left
            // from 0 gives (0 - 1 + 3) % 3 = 2 and Right from 2 gives (2 + 1 + 3) % 3 = 0.
            const int next = current < 0 ? 0 : (current + step + _tiles.size()) % _tiles.size();
            _tiles[next]->setFocus(Qt::TabFocusReason);
            return;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (current >= 0) {
                _tiles[current]->click();
                return;
            }
            break;
        default:
            break;
        }
        QFrame::keyPressEvent(event);
    }
    // Every way of closing ends in a hide, so this one place reports a chosen tile, Escape and a
    // click elsewhere alike.
    void hideEvent(QHideEvent* event) override {
        QFrame::hideEvent(event);
        closedSignal();
    }

public:
    // Told when the popup leaves the screen for any reason.
    std::function<void()> closedSignal = [] {
    };

private:
    QList<QToolButton*> _tiles;
    QString _answer;
};

} // namespace

// Blocks its caller in a local event loop until the sheet is gone, while the rest of the
// application goes on handling events. Callers must expect their own objects to have changed or
// vanished on return. A null anchor gives the empty answer at once.
QString showChatMoreActions(QWidget* anchor) {
    if (anchor == nullptr) {
        return {};
    }
    QWidget* window = anchor->window();
    QPointer<MoreActionsSheet> sheet = new MoreActionsSheet(window);
    // Leaves 24 pixels of the window free, within 260 to 430: a window 400 wide gives 376, one
    // 1000 wide gives 430 and one 200 wide gives 260.
    const int width = std::min(kSheetMaxWidth, std::max(260, window->width() - 24));
    sheet->setFixedWidth(width);
    // The height is needed below to place the sheet above the anchor, so the layout has to be
    // sized before the sheet is shown.
    sheet->adjustSize();
    // Above the anchor, kept inside the window where it can be.
    const QPoint anchorTop = anchor->mapToGlobal(QPoint(0, 0));
    const QRect area = QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    // Keeps 8 pixels to each side of the window. The inner max holds the upper bound at or above
    // the lower one, as std::clamp requires. For a window 200 wide at x = 100 the sheet is 260
    // wide, and 299 - 260 - 8 = 31 is raised to 108.
    int left = std::clamp(anchorTop.x(), area.left() + 8,
                          std::max(area.left() + 8, area.right() - width - 8));
    int top = anchorTop.y() - kSheetGap - sheet->height();
    if (const QScreen* screen = anchor->screen(); screen != nullptr) {
        // A sheet that would start above the usable screen area is moved down to its top edge,
        // even if it then covers the anchor.
        top = std::max(top, screen->availableGeometry().top());
    }
    sheet->move(left, top);

    QEventLoop loop;
    sheet->closedSignal = [&loop] {
        loop.quit();
    };
    sheet->show();
    sheet->firstTile()->setFocus(Qt::PopupFocusReason);
    // Covers the sheet being deleted while open, for example along with its parent window. Its
    // hideEvent override can no longer run at that point, so without this the loop would not end.
    QObject::connect(sheet, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
    if (!sheet) {
        return {};
    }
    const QString answer = sheet->answer();
    // The callback refers to the local loop, but the sheet lives on until its deferred deletion.
    // Replacing it prevents a late hide event from reaching a loop that no longer exists.
    sheet->closedSignal = [] {
    };
    sheet->deleteLater();
    return answer;
}

} // namespace tav
