/*
 * Shows the choices for how long local messages are kept, beside a panel naming the current one.
 * The view model holds the setting: a click asks it to change the period, and its change signal
 * makes refresh set the label and all choices anew. Each choice is a checkable button painted by
 * hand, whose look depends on a highlight value running from 0 to 1. setSelected moves that value,
 * through an animation when the button is visible, and the paint code derives colours, border
 * width and the radio dot from it.
 */
#include "screens/profile/desktop_message_retention_page.hpp"

#include "common/titled_page.hpp"
#include "core/async.hpp"
#include "core/theme.hpp"
#include "features/home/home_view_model.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tav {

namespace {

constexpr int kContentMaxWidth = 900;
// Shared by the options panel and the size hint of the choices inside it, so the two change
// together.
constexpr int kOptionsWidth = 370;

struct Period {
    int days;
    const char* title;
    const char* detail;
};

// Shown in this order. The day counts must differ, since refresh selects by them; 0 stands for
// never clearing.
constexpr Period kPeriods[] = {
    {3, "保留 3 天", "适合日常使用，默认选项"},
    {7, "保留 7 天", "保留一周内的聊天内容"},
    {30, "保留 30 天", "适合需要回看历史的设备"},
    {0, "永不销毁", "由你手动清空聊天记录"},
};

// Linear blend of each channel, alpha included: 0 gives from, 1 gives to, and a red of 0.2 going
// to 0.6 is 0.4 at amount 0.5.
QColor mix(const QColor& from, const QColor& to, qreal amount) {
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * amount,
                            from.greenF() + (to.greenF() - from.greenF()) * amount,
                            from.blueF() + (to.blueF() - from.blueF()) * amount,
                            from.alphaF() + (to.alphaF() - from.alphaF()) * amount);
}

// The given style is appended after the border rule, so it can override it.
QLabel* textLabel(const QString& text, const QString& style = {}) {
    auto* label = plainLabel(text);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("border: none; ") + style);
    return label;
}

} // namespace

RetentionChoice::RetentionChoice(int days, const QString& title, const QString& detail,
                                 QWidget* parent)
    : QAbstractButton(parent), _days(days), _detail(detail) {
    setObjectName(QStringLiteral("retention-choice-%1").arg(days));
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(detail);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The fixed vertical policy makes the height from sizeHint binding, while the width may grow
    // with the panel.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _animation = new QVariantAnimation(this);
    _animation->setDuration(kHighlightMs);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _highlight = value.toReal();
        update();
    });
}

// Brings the check state and the highlight to the same end.
void RetentionChoice::setSelected(bool selected) {
    // The check state alone is not enough: a click has already toggled the button before this is
    // called, while the highlight still stands at its old value and has to move.
    if (isChecked() == selected && _animation->state() == QAbstractAnimation::Stopped &&
        _highlight == (selected ? 1.0 : 0.0)) {
        return;
    }
    setChecked(selected);
    const qreal target = selected ? 1.0 : 0.0;
    _animation->stop();
    // This also covers the first refresh in the page's constructor, so the page opens with its
    // choice already marked.
    if (!isVisible()) {
        // Nothing to watch: take the end state at once.
        _highlight = target;
        update();
        return;
    }
    // Starts from the present highlight, not from 0 or 1, so a change of mind midway does not
    // jump: at 0.4 a deselected choice runs from 0.4 back to 0.
    _animation->setStartValue(_highlight);
    _animation->setEndValue(target);
    _animation->start();
}

QSize RetentionChoice::sizeHint() const {
    QFont bold = font();
    bold.setBold(true);
    QFont small = font();
    small.setPixelSize(12);
    // The 40 is the panel's left and right margins of 20 each. The height is both text lines, a
    // gap of 4 between them and 24 of padding; lines of 20 and 16 give 64.
    return {kOptionsWidth - 40,
            QFontMetrics(bold).height() + QFontMetrics(small).height() + 4 + 24};
}

void RetentionChoice::paintEvent(QPaintEvent*) {
    const VornTheme& theme = VornTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The border takes the accent colour and the background a faint wash of it.
    painter.setPen(QPen(mix(theme.cardBorder, theme.accent, _highlight), 1 + _highlight));
    // At full highlight the wash is only 8 percent of the accent colour.
    painter.setBrush(mix(theme.surface, theme.accent, 0.08 * _highlight));
    // The pen grows from 1 to 2 px and is centred on the outline, so an inset of 1 px keeps the
    // widest border inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    if (hasFocus()) {
        painter.setPen(QPen(theme.accent, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 10, 10);
    }

    // The radio mark.
    const QRectF mark(16, height() / 2.0 - 9, 18, 18);
    painter.setPen(QPen(mix(theme.mutedText, theme.accent, _highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(mark);
    if (_highlight > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.accent);
        // The dot grows with the highlight up to a radius of 5, within the 18 px ring.
        const qreal dot = 5 * _highlight;
        painter.drawEllipse(mark.center(), dot, dot);
    }

    QFont bold = font();
    bold.setBold(true);
    QFont small = font();
    small.setPixelSize(12);
    // The radio mark ends at 16 + 18 = 34, which leaves a gap of 14 before the text, the same as
    // at the right edge.
    const int left = 48;
    const int textWidth = width() - left - 14;
    // Centres the two lines and their gap of 4 as one block: at height 64 with lines of 20 and 16,
    // top is (64 - 20 - 16 - 4) / 2 = 12. The fonts must match those in sizeHint, or the padding
    // no longer comes out even.
    const int top = (height() - QFontMetrics(bold).height() - QFontMetrics(small).height() - 4) / 2;
    painter.setFont(bold);
    painter.setPen(theme.titleForeground);
    painter.drawText(QRect(left, top, textWidth, QFontMetrics(bold).height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(bold).elidedText(text(), Qt::ElideRight, textWidth));
    painter.setFont(small);
    painter.setPen(theme.mutedText);
    painter.drawText(
        QRect(left, top + QFontMetrics(bold).height() + 4, textWidth, QFontMetrics(small).height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(small).elidedText(_detail, Qt::ElideRight, textWidth));
}

// The view model is kept by reference and must outlive the page.
DesktopMessageRetentionPage::DesktopMessageRetentionPage(HomeViewModel& viewModel, QWidget* parent)
    : QWidget(parent), _viewModel(viewModel) {
    setObjectName(QStringLiteral("message-retention-page"));
    setAttribute(Qt::WA_StyledBackground);
    const VornTheme& theme = VornTheme::current();

    const TitledPage opened =
        openTitledPage(this, QStringLiteral("本地消息设置"), QStringLiteral("retention-title"));
    auto* centre = new QHBoxLayout(opened.body);
    centre->setContentsMargins(24, 12, 24, 24);
    auto* content = new QWidget;
    content->setMaximumWidth(kContentMaxWidth);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    centre->addStretch(1);
    // The high stretch factor lets the content fill the row up to its maximum width; only what is
    // left beyond that goes to the equal stretches at the sides, which centre it.
    centre->addWidget(content, 1000, Qt::AlignTop);
    centre->addStretch(1);

    // The intro panel.
    auto* intro = new QFrame;
    intro->setObjectName(QStringLiteral("retention-intro"));
    intro->setStyleSheet(QStringLiteral("QFrame#retention-intro { background: %1;"
                                        " border-radius: %2px; }")
                             .arg(theme.subtleFill.name())
                             .arg(theme.cardRadius));
    auto* introColumn = new QVBoxLayout(intro);
    introColumn->setContentsMargins(26, 26, 26, 26);
    introColumn->setSpacing(12);
    auto* timer = plainLabel();
    timer->setPixmap(tintedPixmap(QStringLiteral(":/assets/icons/timer.svg"), theme.accent, 36));
    introColumn->addWidget(timer);
    introColumn->addWidget(textLabel(QStringLiteral("让本机保持轻盈"),
                                     QStringLiteral("font-size: 20px; font-weight: 700;")));
    auto* explanation = textLabel(QStringLiteral("只影响这台电脑保存的聊天记录，不会删除节点上的"
                                                 "账号、联系人或群组数据。"));
    explanation->setProperty("role", "muted");
    introColumn->addWidget(explanation);
    auto* currentRow = new QHBoxLayout;
    currentRow->setSpacing(6);
    auto* check = plainLabel();
    check->setPixmap(
        tintedPixmap(QStringLiteral(":/assets/icons/check_circle.svg"), theme.accent, 18));
    _current = textLabel(QString(), QStringLiteral("font-weight: 600;"));
    _current->setObjectName(QStringLiteral("retention-current"));
    currentRow->addWidget(check);
    currentRow->addWidget(_current, 1);
    introColumn->addLayout(currentRow);
    introColumn->addStretch();
    row->addWidget(intro, 1);

    // The choices.
    auto* options = new QFrame;
    options->setObjectName(QStringLiteral("retention-options"));
    options->setProperty("role", "card");
    options->setFixedWidth(kOptionsWidth);
    auto* optionsColumn = new QVBoxLayout(options);
    optionsColumn->setContentsMargins(20, 20, 20, 20);
    optionsColumn->setSpacing(10);
    optionsColumn->addWidget(textLabel(QStringLiteral("自动清理周期"),
                                       QStringLiteral("font-size: 16px; font-weight: 700;")));
    auto* rule = textLabel(QStringLiteral("软件每 10 秒检查一次，超过周期的本地消息会自动清理。"),
                           QStringLiteral("font-size: 12px;"));
    rule->setProperty("role", "muted");
    optionsColumn->addWidget(rule);
    for (const Period& period : kPeriods) {
        auto* choice = new RetentionChoice(period.days, QString::fromUtf8(period.title),
                                           QString::fromUtf8(period.detail));
        // clicked comes from the user and not from setChecked, so refresh can set the buttons
        // without sending a new request to the view model. The day count is copied because the
        // handler runs long after the loop.
        connect(choice, &QAbstractButton::clicked, this, [this, days = period.days] {
            // The page follows through the view model's notification.
            detach(_viewModel.setMessageRetention(days));
        });
        _choices.append(choice);
        optionsColumn->addWidget(choice);
    }
    row->addWidget(options, 0, Qt::AlignTop);

    // The page is the context object, so no refresh arrives after it has been destroyed.
    connect(&_viewModel, &ChangeNotifier::changed, this, [this] { refresh(); });
    // The signal tells of later changes only, so the present setting is read once here.
    refresh();
}

// Safe to repeat at any change of the view model, since a choice already at rest in the right
// state returns early. If the stored day count matches none of the periods, no choice is selected
// and only the label tells the setting.
void DesktopMessageRetentionPage::refresh() {
    _current->setText(QStringLiteral("当前：") + _viewModel.messageRetentionLabel());
    for (RetentionChoice* choice : _choices) {
        choice->setSelected(choice->days() == _viewModel.messageRetentionDays());
    }
}

} // namespace tav
