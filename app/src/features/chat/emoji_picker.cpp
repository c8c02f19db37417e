/*
 * Holds the emoji table and builds the picker panel and its dialog from it. The table is filtered
 * once into the picker's list, and the panel makes one button per entry in that order, so button i
 * and entry i must stay paired. A resize of the panel or its viewport leads to one layout step,
 * which chooses the columns, redraws icons when the metrics changed and places the buttons. A
 * click goes to the callback, then to the signal; the dialog's callback stores the emoji and
 * accepts.
 */
#include "features/chat/emoji_picker.hpp"

#include "core/theme.hpp"
#include "features/chat/emoji_rendering.hpp"
#include "widgets/dialog_wait.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

namespace tav {

namespace {

// These are built when the program starts and copied into the options on the first call of
// emojiOptions(). A static initialiser in another source file that called it earlier could copy
// strings that are not constructed yet.
const QString kFaces = QStringLiteral("表情");
const QString kHands = QStringLiteral("手势");
const QString kHearts = QStringLiteral("爱心");
const QString kCelebration = QStringLiteral("庆祝");

// The emoji the picker offers; the option list decides their order.
const QStringList& pickerSet() {
    // Entries are matched with the option list by their exact text. The heart must therefore carry
    // U+FE0F in both lists; spelled without it in one, it would be missing from the picker without
    // any error.
    static const QStringList set = {
        QStringLiteral("😀"),
        QStringLiteral("😄"),
        QStringLiteral("😁"),
        QStringLiteral("😆"),
        QStringLiteral("😅"),
        QStringLiteral("😂"),
        QStringLiteral("🤣"),
        QStringLiteral("😊"),
        QStringLiteral("🙂"),
        QStringLiteral("😉"),
        QStringLiteral("😍"),
        QStringLiteral("🥰"),
        QStringLiteral("😘"),
        QStringLiteral("😋"),
        QStringLiteral("😜"),
        QStringLiteral("🤔"),
        QStringLiteral("😎"),
        QStringLiteral("😢"),
        QStringLiteral("😭"),
        QStringLiteral("😡"),
        QStringLiteral("😮"),
        QStringLiteral("😱"),
        QStringLiteral("🥹"),
        QStringLiteral("🤗"),
        QStringLiteral("👍"),
        QStringLiteral("👏"),
        QStringLiteral("🙏"),
        QStringLiteral("👋"),
        QStringLiteral("👌"),
        QStringLiteral("💪"),
        QStringLiteral("\u2764\uFE0F"),
        QStringLiteral("💕"),
        QStringLiteral("💔"),
        QStringLiteral("🔥"),
        QStringLiteral("🎉"),
        QStringLiteral("🫶"),
    };
    return set;
}

} // namespace

const QList<EmojiOption>& emojiOptions() {
    static const QList<EmojiOption> options = {
        {QStringLiteral("😀"), QStringLiteral("笑脸 开心 smile"), kFaces},
        {QStringLiteral("😃"), QStringLiteral("开心 高兴 smile"), kFaces},
        {QStringLiteral("😄"), QStringLiteral("大笑 开心 smile"), kFaces},
        {QStringLiteral("😁"), QStringLiteral("咧嘴 开心 grin"), kFaces},
        {QStringLiteral("😆"), QStringLiteral("大笑 开心 grin"), kFaces},
        {QStringLiteral("😅"), QStringLiteral("尴尬 汗 smile"), kFaces},
        {QStringLiteral("😂"), QStringLiteral("笑哭 太好笑 laugh funny"), kFaces},
        {QStringLiteral("🤣"), QStringLiteral("笑翻了 laugh"), kFaces},
        {QStringLiteral("😊"), QStringLiteral("微笑 开心 smile"), kFaces},
        {QStringLiteral("🙂"), QStringLiteral("微笑 友好 smile"), kFaces},
        {QStringLiteral("😉"), QStringLiteral("眨眼 wink"), kFaces},
        {QStringLiteral("😍"), QStringLiteral("喜欢 心动 love"), kFaces},
        {QStringLiteral("🥰"), QStringLiteral("喜欢 暖心 love"), kFaces},
        {QStringLiteral("😘"), QStringLiteral("亲亲 飞吻 kiss"), kFaces},
        {QStringLiteral("😋"), QStringLiteral("好吃 馋 delicious"), kFaces},
        {QStringLiteral("😜"), QStringLiteral("调皮 吐舌 playful"), kFaces},
        {QStringLiteral("🤔"), QStringLiteral("思考 想一想 think"), kFaces},
        {QStringLiteral("😎"), QStringLiteral("酷 墨镜 cool"), kFaces},
        {QStringLiteral("😢"), QStringLiteral("难过 哭 sad"), kFaces},
        {QStringLiteral("😭"), QStringLiteral("大哭 感动 cry"), kFaces},
        {QStringLiteral("😡"), QStringLiteral("愤怒 生气 mad"), kFaces},
        {QStringLiteral("😮"), QStringLiteral("惊讶 吃惊 surprise"), kFaces},
        {QStringLiteral("😱"), QStringLiteral("震惊 害怕 shocked"), kFaces},
        {QStringLiteral("😔"), QStringLiteral("失落 难过 sad"), kFaces},
        {QStringLiteral("😇"), QStringLiteral("天使 无辜 angel"), kFaces},
        {QStringLiteral("😐"), QStringLiteral("无语 平静 neutral"), kFaces},
        {QStringLiteral("😏"), QStringLiteral("得意 坏笑 smirk"), kFaces},
        {QStringLiteral("🤗"), QStringLiteral("拥抱 抱抱 hug"), kFaces},
        {QStringLiteral("🥹"), QStringLiteral("感动 破防 touched"), kFaces},
        {QStringLiteral("🫠"), QStringLiteral("融化 尴尬 melt"), kFaces},
        {QStringLiteral("👍"), QStringLiteral("点赞 好的 like"), kHands},
        {QStringLiteral("👏"), QStringLiteral("鼓掌 厉害 clap"), kHands},
        {QStringLiteral("🙏"), QStringLiteral("拜托 感谢 thanks"), kHands},
        {QStringLiteral("👋"), QStringLiteral("你好 再见 wave"), kHands},
        {QStringLiteral("👌"), QStringLiteral("好的 没问题 ok"), kHands},
        {QStringLiteral("💪"), QStringLiteral("加油 努力 strong"), kHands},
        {QStringLiteral("🫶"), QStringLiteral("比心 爱你 love"), kHands},
        {QStringLiteral("\u2764\uFE0F"), QStringLiteral("红心 爱 love"), kHearts},
        {QStringLiteral("💕"), QStringLiteral("两颗心 喜欢 love"), kHearts},
        {QStringLiteral("💔"), QStringLiteral("心碎 伤心 heartbreak"), kHearts},
        {QStringLiteral("🔥"), QStringLiteral("火热 太棒了 fire"), kCelebration},
        {QStringLiteral("🎉"), QStringLiteral("庆祝 恭喜 party"), kCelebration},
    };
    return options;
}

// Filters on the first call and keeps the result, so the reference and the indices stay valid for
// later callers. Six of the 42 known emoji, 😃 for example, are not in the wanted set, which leaves
// 36.
const QList<EmojiOption>& pickerEmojiOptions() {
    static const QList<EmojiOption> options = [] {
        const QSet<QString> wanted(pickerSet().begin(), pickerSet().end());
        QList<EmojiOption> shown;
        for (const EmojiOption& option : emojiOptions()) {
            if (wanted.contains(option.emoji)) {
                shown.append(option);
            }
        }
        return shown;
    }();
    return options;
}

// The width steps leave room for gaps and the scroll bar: six emoji of 56 px with five 4 px gaps
// take 356 of 390 px, five of 50 px take 266 of 295. The limits are inclusive, so 389 gives five
// columns. Smaller widths, zero and negative ones included, give four.
EmojiGridMetrics emojiGridMetrics(int availableWidth) {
    if (availableWidth >= 390) {
        return {6, 56};
    }
    if (availableWidth >= 295) {
        return {5, 50};
    }
    return {4, 44};
}

EmojiPicker::EmojiPicker(std::function<void(const QString&)> onSelected, QWidget* parent)
    : QWidget(parent), _onSelected(std::move(onSelected)) {
    const VornTheme& theme = VornTheme::current();
    setObjectName(QStringLiteral("emoji-picker"));
    setAccessibleName(QStringLiteral("表情"));
    setFixedHeight(kEmojiPickerHeight);
    // paintEvent leaves the corners outside the rounded shape untouched, so what lies behind the
    // picker must be drawn first.
    setAttribute(Qt::WA_OpaquePaintEvent, false);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kEmojiPickerPadding, kEmojiPickerPadding, kEmojiPickerPadding,
                               kEmojiPickerPadding);
    _scroll = new QScrollArea;
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The grid keeps the size _layoutCells() gives it; a resizable one would be fitted by the
    // scroll area instead.
    _scroll->setWidgetResizable(false);
    _scroll->viewport()->setAutoFillBackground(false);
    _scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background: transparent; }"
                       "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 4px; "
                       "min-height: 32px; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
            .arg(theme.cardBorder.darker(110).name()));
    _grid = new QWidget;
    _grid->setObjectName(QStringLiteral("emoji-picker-grid"));
    _grid->setAutoFillBackground(false);
    _grid->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 12px; background: transparent; }"
                       "QToolButton:hover, QToolButton:focus { background: %1; }"
                       "QToolButton:pressed { background: %2; }")
            .arg(theme.surface.name(), theme.navigationIndicator.name()));
    _scroll->setWidget(_grid);
    // The viewport narrows when the scroll bar appears: the cells follow it.
    _scroll->viewport()->installEventFilter(this);
    column->addWidget(_scroll);

    // Buttons are appended in option order because _layoutCells() finds the emoji for _cells[i] at
    // the same index of pickerEmojiOptions(). They get their icons there too, since the icon size
    // depends on the width.
    for (const EmojiOption& option : pickerEmojiOptions()) {
        auto* cell = new QToolButton(_grid);
        cell->setObjectName(QStringLiteral("emoji-picker-") + option.emoji);
        const QString label = option.emoji + QLatin1Char(' ') + option.keywords;
        cell->setToolTip(label);
        cell->setAccessibleName(label);
        cell->setAutoRaise(true);
        cell->setFocusPolicy(Qt::StrongFocus);
        cell->setCursor(Qt::PointingHandCursor);
        // The callback runs first and must leave the picker alive, because the signal is emitted
        // from it afterwards.
        connect(cell, &QToolButton::clicked, this, [this, emoji = option.emoji] {
            if (_onSelected) {
                _onSelected(emoji);
            }
            emit selected(emoji);
        });
        _cells.append(cell);
    }
    _layoutCells();
}

// Covers a new outer width, which decides the columns; the viewport filter covers the width the
// cells share. One resize may trigger both, and a call that finds nothing changed returns early.
void EmojiPicker::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _layoutCells();
}

bool EmojiPicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _scroll->viewport() && event->type() == QEvent::Resize) {
        _layoutCells();
    }
    return QWidget::eventFilter(watched, event);
}

void EmojiPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(VornTheme::current().subtleFill);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

// Traced for the dialog: 430 px less padding is 414, so six columns of 56 px. If the viewport is
// 406 px wide, a cell is (406 - 20) / 6 = 64.33 px and a side 64; the last column starts at 342
// and ends at 406. The 36 cells fill six rows, 6 * 64 + 5 * 8 = 424 px high, which is more than
// the panel shows and scrolls.
void EmojiPicker::_layoutCells() {
    // The column rule reads the width inside the padding; the cells then share the width the
    // scroll area leaves beside its bar.
    const int available = width() - 2 * kEmojiPickerPadding;
    const EmojiGridMetrics metrics = emojiGridMetrics(available);
    const int gridWidth = std::max(0, _scroll->viewport()->width());
    // Compared with the metrics of the previous layout, so this has to come before _metrics is
    // replaced. A change of width alone moves the buttons but keeps their icons.
    if (metrics.columns != _metrics.columns || metrics.emojiSize != _metrics.emojiSize) {
        const qreal ratio = devicePixelRatioF();
        for (qsizetype i = 0; i < _cells.size(); ++i) {
            const QString& emoji = pickerEmojiOptions()[i].emoji;
            _cells[i]->setIcon(QIcon(emojiImage(emoji, metrics.emojiSize, ratio)));
            _cells[i]->setIconSize(QSize(metrics.emojiSize, metrics.emojiSize));
        }
    }
    if (metrics.columns == _metrics.columns && metrics.emojiSize == _metrics.emojiSize &&
        gridWidth == _laidOutWidth) {
        return;
    }
    // Stored before the grid is resized: the new height can show or hide the scroll bar, which
    // resizes the viewport and may call this method again from inside the resize. The nested call
    // must compare with the values of this layout.
    _metrics = metrics;
    _laidOutWidth = gridWidth;
    // The lower bound lets an icon fit its button even when the width would share out less, such
    // as (160 - 12) / 4 = 37 px for a 44 px emoji.
    const qreal cell = std::max<qreal>(metrics.emojiSize,
                                       (gridWidth - (metrics.columns - 1) * kEmojiColumnSpacing) /
                                           qreal(metrics.columns));
    // Columns advance by the fractional cell so that rounding does not add up across a row, while
    // the side is cut to whole pixels and keeps the rows evenly spaced.
    const int side = int(cell);
    for (qsizetype i = 0; i < _cells.size(); ++i) {
        const int row = int(i / metrics.columns);
        const int col = int(i % metrics.columns);
        _cells[i]->setGeometry(qRound(col * (cell + kEmojiColumnSpacing)),
                               row * (side + kEmojiRowSpacing), side, side);
    }
    const int rows = int((_cells.size() + metrics.columns - 1) / metrics.columns);
    _grid->resize(gridWidth, rows * side + std::max(0, rows - 1) * kEmojiRowSpacing);
}

DesktopEmojiPickerDialog::DesktopEmojiPickerDialog(QWidget* parent) : QDialog(parent) {
    const VornTheme& theme = VornTheme::current();
    setObjectName(QStringLiteral("emoji-picker-dialog"));
    setWindowTitle(QStringLiteral("选个表情"));
    setModal(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 14);
    column->setSpacing(12);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* icon = plainLabel();
    icon->setPixmap(tintedPixmap(QStringLiteral(":/assets/icons/mood.svg"), theme.accent, 22));
    icon->setAccessibleName(QStringLiteral("表情"));
    titleRow->addWidget(icon);
    auto* title = new QLabel(QStringLiteral("选个表情"));
    title->setObjectName(QStringLiteral("emoji-picker-title"));
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700; color: %1;")
                             .arg(theme.titleForeground.name()));
    titleRow->addWidget(title);
    titleRow->addStretch();
    column->addLayout(titleRow);

    // The first choice counts: a further click before the dialog is gone changes nothing. _chosen
    // is set before accept(), so that code reacting to the dialog's end already finds it.
    _picker = new EmojiPicker([this](const QString& emoji) {
        if (_chosen) {
            return;
        }
        _chosen = emoji;
        accept();
    });
    _picker->setFixedWidth(kEmojiPickerDialogPickerWidth);
    column->addWidget(_picker);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("关闭"));
    close->setObjectName(QStringLiteral("emoji-picker-close"));
    close->setProperty("flat", true);
    // A push button in a dialog is otherwise an automatic default button, and Enter could close
    // the picker without a choice.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);
    column->addLayout(buttons);
    // The dialog takes the size its contents ask for and cannot be resized, so the picker's column
    // count stays the same.
    column->setSizeConstraint(QLayout::SetFixedSize);
}

QCoro::Task<std::optional<QString>> pickDesktopEmoji(QWidget* parent) {
    // The lambda returns the optional by value, so the result does not refer to the dialog, which
    // may be gone when the caller resumes.
    auto reading = openAndRead(new DesktopEmojiPickerDialog(parent),
                               [](DesktopEmojiPickerDialog& dialog) { return dialog.chosen(); });
    co_return co_await std::move(reading);
}

} // namespace tav
