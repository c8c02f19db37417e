#pragma once

// The emoji picker of the composer: a fixed set of emoji in a grid that adapts its columns to
// the width, and the dialog that asks for one emoji.

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QToolButton;

namespace tav {

// One emoji the program knows: the emoji, search words (Chinese words and one English word,
// separated by spaces) and its category.
struct EmojiOption {
    QString emoji;
    QString keywords;
    QString category;
};

// Every known emoji, faces first.
const QList<EmojiOption>& emojiOptions();
// The options the picker shows, in the order of emojiOptions().
const QList<EmojiOption>& pickerEmojiOptions();

// Columns of the picker grid and the side of each emoji for an available width.
struct EmojiGridMetrics {
    int columns;
    int emojiSize;
};
EmojiGridMetrics emojiGridMetrics(int availableWidth);

inline constexpr int kEmojiPickerHeight = 330;
inline constexpr int kEmojiPickerPadding = 8;
inline constexpr int kEmojiRowSpacing = 8;
inline constexpr int kEmojiColumnSpacing = 4;

// A 330 px high panel with a scrolling grid of the picker emoji. Each cell is a button named
// "emoji-picker-" + the emoji, whose tooltip is the emoji, a space and its keywords.
class EmojiPicker : public QWidget {
    Q_OBJECT
public:
    explicit EmojiPicker(std::function<void(const QString&)> onSelected = {},
                         QWidget* parent = nullptr);

    const EmojiGridMetrics& metrics() const { return _metrics; }
    // The cell buttons in option order.
    const QList<QToolButton*>& cells() const { return _cells; }

signals:
    void selected(const QString& emoji);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _layoutCells();

    std::function<void(const QString&)> _onSelected;
    QScrollArea* _scroll;
    QWidget* _grid;
    QList<QToolButton*> _cells;
    EmojiGridMetrics _metrics{0, 0};
    int _laidOutWidth = -1;
};

inline constexpr int kEmojiPickerDialogPickerWidth = 430;

// The composer's "选个表情" dialog. It finishes accepted once an emoji is chosen and rejected on
// "关闭".
class DesktopEmojiPickerDialog : public QDialog {
    Q_OBJECT
public:
    explicit DesktopEmojiPickerDialog(QWidget* parent = nullptr);

    const std::optional<QString>& chosen() const { return _chosen; }
    EmojiPicker* picker() const { return _picker; }

private:
    EmojiPicker* _picker;
    std::optional<QString> _chosen;
};

// Shows the picker dialog over `parent` and waits: the chosen emoji, or nothing when the dialog
// was closed or went away with its parent.
QCoro::Task<std::optional<QString>> pickDesktopEmoji(QWidget* parent);

} // namespace tav
