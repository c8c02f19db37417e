/*
 * Builds the dialogs and painted controls the group page opens: choice and list sheets, the
 * announcement and profile editors, a round button and the member profile page. Each sheet or
 * editor function returns a dialog that is not yet shown and takes a shared pointer for the
 * outcome. A click handler writes that pointer just before accept(), while cancelling goes through
 * reject() and leaves it as the caller set it. The caller therefore shows the dialog, checks how
 * it ended and only then reads the outcome.
 */
#include "screens/groups/group_detail_private.hpp"

#include "core/theme.hpp"
#include "screens/groups/group_member_list.hpp"
#include "widgets/fitted_dialog.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tav::group_detail {

namespace {

// Shared by both kinds of sheet. ChoiceRow derives its own width from it, so a change here must
// stay in step with the side margins set in choiceSheet().
constexpr int kSheetWidth = 420;
constexpr int kEditorReleaseMs = 250;
// Both limits are compared with QString::size(), which counts UTF-16 units: an emoji outside the
// basic plane uses up two of them.
constexpr int kAnnouncementLimit = 2000;
constexpr int kDescriptionLimit = 255;

// The text may be a name typed by a user, so the format is forced to plain text and markup in it
// is shown literally. The label has no parent until a layout adopts it.
QLabel* headingLabel(const QString& text) {
    auto* label = plainLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 700;"));
    label->setWordWrap(true);
    return label;
}

QLabel* mutedLabel(const QString& text) {
    auto* label = plainLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("role", "muted");
    label->setWordWrap(true);
    return label;
}

// One choice of a sheet: the label, a line under it and a check mark for the current value.
class ChoiceRow : public QAbstractButton {
public:
    // The check mark, the accent colour and the second line are only painted, so the accessible
    // name has to spell them out: label "A" with line "B" as the current choice reads "A，B，当前".
    explicit ChoiceRow(const SheetChoice& choice, QWidget* parent = nullptr)
        : QAbstractButton(parent), _choice(choice) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setText(choice.label);
        QString name = choice.label;
        if (!choice.line.isEmpty()) {
            name += QStringLiteral("，") + choice.line;
        }
        if (choice.current) {
            name += QStringLiteral("，当前");
        }
        setAccessibleName(name);
        // The taller value makes room for the second line. sizeHint() reads it back, so the row's
        // height is decided here alone.
        setMinimumHeight(choice.line.isEmpty() ? 46 : 58);
    }
    // 420 less the sheet's left and right margins of 16 gives 388, the full inner width of the
    // sheet.
    QSize sizeHint() const override { return {kSheetWidth - 32, minimumHeight()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const VornTheme& theme = VornTheme::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // An idle row has no background of its own. Keyboard focus gets the same highlight as the
        // mouse, so the row that Space would press can be seen.
        if (underMouse() || hasFocus()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(theme.fieldFill);
            painter.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        QRect text = rect().adjusted(14, 0, -14, 0);
        if (_choice.current) {
            const int side = 20;
            // In a row 388 wide the text area ends at x = 373, so the icon starts at 353 and the
            // text is then cut back to 343, which leaves a gap of 10 between them.
            painter.drawPixmap(QPoint(text.right() - side, rect().center().y() - side / 2 + 1),
                               tintedPixmap(QStringLiteral(":/assets/icons/check.svg"),
                                            theme.accent, side, devicePixelRatioF()));
            text.setRight(text.right() - side - 10);
        }
        QFont font = this->font();
        font.setPointSizeF(font.pointSizeF() * 1.05);
        if (_choice.current) {
            font.setWeight(QFont::DemiBold);
        }
        // Destructive is tested first, so a choice that is both destructive and current keeps the
        // error colour and still gets the check mark and the heavier font.
        const QColor color = _choice.destructive ? theme.error
                             : _choice.current   ? theme.accent
                                                 : theme.titleForeground;
        painter.setFont(font);
        painter.setPen(color);
        if (_choice.line.isEmpty()) {
            painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, _choice.label);
            return;
        }
        const QFontMetrics metrics(font);
        QFont small = this->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        const QFontMetrics smallMetrics(small);
        // Centres label, gap of 2 and second line as one block. With a height of 58 and font
        // heights of 18 and 15 the top is (58 - 18 - 2 - 15) / 2 = 11, and the second line starts
        // at 31.
        const int top = (height() - metrics.height() - 2 - smallMetrics.height()) / 2;
        painter.drawText(QRect(text.left(), top, text.width(), metrics.height()),
                         Qt::AlignVCenter | Qt::AlignLeft, _choice.label);
        painter.setFont(small);
        painter.setPen(theme.mutedText);
        // The text is shortened with the metrics of the small font, which must be the font the
        // painter holds at this point; otherwise the ellipsis would come too early or too late.
        painter.drawText(
            QRect(text.left(), top + metrics.height() + 2, text.width(), smallMetrics.height()),
            Qt::AlignVCenter | Qt::AlignLeft,
            smallMetrics.elidedText(_choice.line, Qt::ElideRight, text.width()));
    }
    // paintEvent() asks underMouse(), so entering and leaving must each request a repaint or the
    // highlight would lag behind the pointer.
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    // A copy, so the row does not depend on the list passed to choiceSheet() after that call
    // returns.
    SheetChoice _choice;
};

// Cuts a multi-line input back to `limit` characters, keeping the caret where it can.
void limitLength(QPlainTextEdit* input, int limit) {
    // The input is also the context object, so the connection ends together with it and the
    // captured pointer cannot outlive its target.
    QObject::connect(input, &QPlainTextEdit::textChanged, input, [input, limit] {
        const QString text = input->toPlainText();
        // This also ends the recursion: setPlainText() below emits textChanged again, and the
        // nested call finds exactly `limit` characters and returns.
        if (text.size() <= limit) {
            return;
        }
        QTextCursor cursor = input->textCursor();
        // Taken before the text is replaced, because setPlainText() moves the caret to the start.
        // With a limit of 255, a caret at 270 ends up at 255 and one at 100 stays there. Replacing
        // the text also clears the undo history.
        const int position = std::min<int>(cursor.position(), limit);
        input->setPlainText(text.left(limit));
        cursor = input->textCursor();
        cursor.setPosition(position);
        input->setTextCursor(cursor);
    });
}

// Lines of text as the height of a multi-line input.
int linesHigh(QPlainTextEdit* input, int lines) {
    // Adds the document margin above and below and 8 pixels of allowance. With a line spacing of
    // 17 and a margin of 4, four lines give 68 + 8 + 8 = 84. The font is measured once, at the
    // time of the call.
    const QFontMetrics metrics(input->font());
    return lines * metrics.lineSpacing() + 2 * int(input->document()->documentMargin()) + 8;
}

// Cancel is wired here because it is the same in both editors. Save is handed back through
// `saveOut`, which must not be null, and does nothing until the caller connects it to code that
// fills its result.
QHBoxLayout* editorButtons(QDialog* dialog, const QString& prefix, QPushButton** saveOut) {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    cancel->setObjectName(prefix + QStringLiteral("-cancel"));
    auto* save = new QPushButton(QStringLiteral("保存"));
    save->setObjectName(prefix + QStringLiteral("-save"));
    save->setProperty("role", "primary");
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    *saveOut = save;
    return buttons;
}

} // namespace

// ---- RoundAction ----

RoundAction::RoundAction(const QString& icon, const QString& label, QWidget* parent)
    : QAbstractButton(parent), _icon(icon) {
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

// Lets one button stand for two states. The accessible name has to follow the text, and the base
// class knows nothing of `_icon`, so a change of the icon alone would stay invisible without
// update().
void RoundAction::setLook(const QString& icon, const QString& label) {
    _icon = icon;
    setText(label);
    setAccessibleName(label);
    update();
}

// Room for the 48 pixel circle, the gap and one line of text. With a font height of 16 this is 76
// high; a label 80 wide asks for 92, and a short one still gets 72.
QSize RoundAction::sizeHint() const {
    const QFontMetrics metrics(font());
    return {std::max(72, metrics.horizontalAdvance(text()) + 12), 48 + 8 + metrics.height() + 4};
}

void RoundAction::paintEvent(QPaintEvent*) {
    const VornTheme& theme = VornTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    // Centred across the real width, not the hinted one: a button 72 wide has its circle from x =
    // 12 to 60, and one stretched by its layout keeps it in the middle.
    const QRectF circle(width() / 2.0 - 24, 2, 48, 48);
    QColor fill = theme.navigationIndicator;
    // Disabled is decided first, so a disabled button shows no pressed or hover shade even with
    // the pointer over it. Pressed comes before hover because the pointer is normally over the
    // button in both cases.
    if (!enabled) {
        fill = theme.fieldFill;
    } else if (isDown()) {
        fill = fill.darker(110);
    } else if (underMouse() || hasFocus()) {
        fill = fill.darker(104);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    const int side = 22;
    painter.drawPixmap(
        QPointF(circle.center().x() - side / 2.0, circle.center().y() - side / 2.0),
        tintedPixmap(_icon, enabled ? theme.accent : theme.mutedText, side, devicePixelRatioF()));
    painter.setPen(enabled ? theme.titleForeground : theme.mutedText);
    // The circle ends at y = 50, so the label starts at 58. At the hinted height of 76 that leaves
    // 18 pixels for a font height of 16.
    painter.drawText(
        QRect(0, int(circle.bottom()) + 8, width(), height() - int(circle.bottom()) - 8),
        Qt::AlignHCenter | Qt::AlignTop, text());
}

// ---- Sheets ----

QDialog* choiceSheet(QWidget* parent, const QString& objectName, QWidget* head,
                     const QString& heading, const QString& line, const QList<SheetChoice>& choices,
                     std::shared_ptr<QString> chosen) {
    auto* sheet = new FittedDialog(kSheetWidth, parent);
    sheet->setObjectName(objectName);
    sheet->setWindowTitle(heading);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(16, 18, 16, 14);
    column->setSpacing(6);
    // The head is optional. Adding it to the layout makes the sheet its parent, so the caller must
    // not delete it or use it in a second sheet.
    if (head) {
        column->addWidget(head);
    }
    if (!heading.isEmpty()) {
        QLabel* title = headingLabel(heading);
        title->setContentsMargins(8, 0, 8, 0);
        column->addWidget(title);
    }
    if (!line.isEmpty()) {
        QLabel* text = mutedLabel(line);
        text->setContentsMargins(8, 0, 8, 4);
        column->addWidget(text);
    }
    for (const SheetChoice& choice : choices) {
        auto* row = new ChoiceRow(choice);
        // The code becomes part of the object name, so codes must differ within one sheet and none
        // should be "cancel", which the button below uses.
        row->setObjectName(objectName + QLatin1Char('-') + choice.code);
        column->addWidget(row);
        // The code is copied because the loop reference is gone by the time of the click. `chosen`
        // is written before accept(), since accept() emits signals whose receivers may read it at
        // once. The captured shared pointer keeps the string alive as long as the connection.
        QObject::connect(row, &QAbstractButton::clicked, sheet,
                         [sheet, chosen, code = choice.code] {
                             *chosen = code;
                             sheet->accept();
                         });
    }
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    cancel->setObjectName(objectName + QStringLiteral("-cancel"));
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    column->addSpacing(4);
    column->addWidget(cancel);
    return sheet;
}

QDialog* listSheet(QWidget* parent, const QString& objectName, const QString& heading,
                   const QString& line, PersonListModel* rows, double fraction,
                   std::function<bool(const QString& key)> accepts,
                   std::shared_ptr<QString> chosen) {
    auto* sheet = new QDialog(parent);
    sheet->setObjectName(objectName);
    sheet->setWindowTitle(heading);
    // The height follows the whole window around the parent, not the parent itself. A fraction of
    // 0.6 gives 432 for the fallback of 720, while a window 400 high would give 240 and is raised
    // to the minimum of 260.
    const int windowHeight = parent ? parent->window()->height() : 720;
    sheet->setFixedSize(kSheetWidth, std::max(260, int(windowHeight * fraction)));
    // The sheet takes over the model, which is deleted with it. The caller must pass a model it
    // does not delete itself or share with a longer-lived view.
    rows->setParent(sheet);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(8, 18, 8, 12);
    column->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->setContentsMargins(16, 0, 8, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(headingLabel(heading));
    QLabel* lineLabel = mutedLabel(line);
    lineLabel->setObjectName(objectName + QStringLiteral("-line"));
    texts->addWidget(lineLabel);
    head->addLayout(texts, 1);
    auto* close = new QToolButton;
    close->setObjectName(objectName + QStringLiteral("-close"));
    close->setIcon(
        tintedIcon(QStringLiteral(":/assets/icons/close.svg"), VornTheme::current().mutedText, 18));
    close->setToolTip(QStringLiteral("关闭"));
    close->setAccessibleName(QStringLiteral("关闭"));
    close->setAutoRaise(true);
    head->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(head);
    auto* list = new PersonListView(rows, false);
    list->setObjectName(objectName + QStringLiteral("-list"));
    list->setAccessibleName(heading);
    // The only stretching item in the column: the list takes the height the heading leaves and
    // scrolls within it, because the sheet's size is fixed.
    column->addWidget(list, 1);
    QObject::connect(close, &QToolButton::clicked, sheet, &QDialog::reject);
    QObject::connect(list, &QAbstractItemView::clicked, sheet,
                     [sheet, rows, accepts, chosen](const QModelIndex& index) {
                         const QString key = rows->data(index, PersonListModel::KeyRole).toString();
                         // A refused row leaves the sheet open and `chosen` unchanged, so the user
                         // can pick another. Without an `accepts` function each clicked row is
                         // taken.
                         if (accepts && !accepts(key)) {
                             return;
                         }
                         *chosen = key;
                         sheet->accept();
                     });
    return sheet;
}

// Meant as the `head` of a choice sheet: it is returned without a parent and belongs to the caller
// until a layout adopts it.
QWidget* memberSheetHead(const ChatGroupMember& member) {
    const VornTheme& theme = VornTheme::current();
    auto* head = new QWidget;
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(8, 0, 8, 8);
    row->setSpacing(12);
    const QString name = groupMemberName(member);
    auto* avatar = plainLabel();
    avatar->setFixedSize(48, 48);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setStyleSheet(QStringLiteral("background: %1; border-radius: 24px;")
                              .arg(theme.navigationIndicator.name()));
    avatar->setPixmap(tintedPixmap(QStringLiteral(":/assets/icons/person.svg"), theme.accent, 26,
                                   avatar->devicePixelRatioF()));
    // A blank name would leave the picture announced as just "的头像", so a general word for a member
    // takes its place. The visible title below keeps the name as it is.
    avatar->setAccessibleName((name.trimmed().isEmpty() ? QStringLiteral("群成员") : name) +
                              QStringLiteral("的头像"));
    row->addWidget(avatar);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* title = headingLabel(name);
    title->setObjectName(QStringLiteral("group-member-actions-name"));
    texts->addWidget(title);
    texts->addWidget(mutedLabel(groupRoleLabel(member.role())));
    row->addLayout(texts, 1);
    return head;
}

// ---- Editors ----

QDialog* announcementEditor(QWidget* parent, const QString& announcement,
                            std::shared_ptr<QString> result) {
    auto* editor = new FittedDialog(460, parent);
    editor->setObjectName(QStringLiteral("group-announcement-editor"));
    editor->setWindowTitle(QStringLiteral("编辑群公告"));
    auto* column = new QVBoxLayout(editor);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(12);
    column->addWidget(headingLabel(QStringLiteral("编辑群公告")));
    auto* input = new QPlainTextEdit;
    input->setObjectName(QStringLiteral("group-announcement-input"));
    input->setAccessibleName(QStringLiteral("群公告"));
    input->setPlaceholderText(QStringLiteral("输入公告，可使用 @用户名 提及成员"));
    // Cut before limitLength() is connected, so a longer announcement opens already shortened and
    // the handler has to act only on later edits.
    input->setPlainText(announcement.left(kAnnouncementLimit));
    // The input can grow from four to eight lines; longer text scrolls inside it.
    input->setMinimumHeight(linesHigh(input, 4));
    input->setMaximumHeight(linesHigh(input, 8));
    input->moveCursor(QTextCursor::End);
    limitLength(input, kAnnouncementLimit);
    column->addWidget(input);
    QPushButton* save = nullptr;
    column->addLayout(editorButtons(editor, QStringLiteral("group-announcement"), &save));
    // Unlike the group name in the profile editor, an empty text is accepted: input of nothing but
    // spaces is trimmed to an empty string and handed over as the announcement.
    QObject::connect(save, &QPushButton::clicked, editor, [editor, input, result] {
        *result = input->toPlainText().trimmed();
        editor->accept();
    });
    input->setFocus();
    return editor;
}

QDialog* profileEditor(QWidget* parent, const ChatGroup& group, bool isOwner,
                       std::shared_ptr<ProfileEdit> result) {
    auto* editor = new FittedDialog(460, parent);
    editor->setObjectName(QStringLiteral("group-profile-editor"));
    editor->setWindowTitle(QStringLiteral("编辑群资料"));
    auto* column = new QVBoxLayout(editor);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(8);
    column->addWidget(headingLabel(QStringLiteral("编辑群资料")));

    auto* nameLabel = new QLabel(QStringLiteral("群名称"));
    auto* name = new QLineEdit(group.name());
    name->setObjectName(QStringLiteral("group-profile-name"));
    name->setAccessibleName(QStringLiteral("群名称"));
    name->setMaxLength(64);
    nameLabel->setBuddy(name);
    column->addWidget(nameLabel);
    column->addWidget(name);

    auto* accountLabel = new QLabel(QStringLiteral("群账号"));
    auto* account = new QLineEdit;
    account->setObjectName(QStringLiteral("group-profile-username"));
    account->setAccessibleName(QStringLiteral("群账号"));
    account->setMaxLength(32);
    account->setPlaceholderText(QStringLiteral("@1255"));
    account->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                                 Qt::ImhPreferLatin);
    QString username = group.username();
    // The "@" is shown by a separate label in front of the input, so a stored "@abc" is edited as
    // "abc" and does not appear with two signs.
    if (username.startsWith(QLatin1Char('@'))) {
        username.remove(0, 1);
    }
    account->setText(username);
    // The "@" sits in front of the input as its prefix.
    auto* at = new QLabel(QStringLiteral("@"));
    at->setProperty("role", "muted");
    at->setAccessibleName(QString());
    auto* accountRow = new QHBoxLayout;
    accountRow->setSpacing(6);
    accountRow->addWidget(at);
    accountRow->addWidget(account, 1);
    // Someone who is not the owner still sees the handle, and saving puts it into the result like
    // the other fields; it just cannot be typed over.
    account->setEnabled(isOwner);
    accountLabel->setBuddy(account);
    QLabel* accountHint = mutedLabel(isOwner ? QStringLiteral("4–32 位字母、数字或下划线")
                                             : QStringLiteral("仅群主可修改"));
    accountHint->setObjectName(QStringLiteral("group-profile-username-hint"));
    column->addSpacing(4);
    column->addWidget(accountLabel);
    column->addLayout(accountRow);
    column->addWidget(accountHint);

    auto* descriptionLabel = new QLabel(QStringLiteral("群简介"));
    auto* description = new QPlainTextEdit(group.description().left(kDescriptionLimit));
    description->setObjectName(QStringLiteral("group-profile-description"));
    description->setAccessibleName(QStringLiteral("群简介"));
    description->setPlaceholderText(QStringLiteral("介绍一下这个群"));
    description->setMinimumHeight(linesHigh(description, 3));
    description->setMaximumHeight(linesHigh(description, 5));
    // Tab moves on to the next control instead of inserting a tab character, so the form can be
    // walked through by keyboard.
    description->setTabChangesFocus(true);
    limitLength(description, kDescriptionLimit);
    column->addSpacing(4);
    column->addWidget(descriptionLabel);
    column->addWidget(description);

    QPushButton* save = nullptr;
    column->addSpacing(6);
    column->addLayout(editorButtons(editor, QStringLiteral("group-profile"), &save));
    QObject::connect(save, &QPushButton::clicked, editor,
                     [editor, name, account, description, result] {
                         const QString trimmedName = name->text().trimmed();
                         // A name of only spaces counts as empty. The click then does nothing: the
                         // editor stays open and `result` is untouched.
                         if (trimmedName.isEmpty()) {
                             return;
                         }
                         QString handle = account->text().trimmed();
                         // Users may type the sign despite the prefix: " @abc " is trimmed and
                         // becomes "abc". One leading "@" is removed, so the result has the same
                         // form as the text the editor started with.
                         if (handle.startsWith(QLatin1Char('@'))) {
                             handle.remove(0, 1);
                         }
                         *result = {trimmedName, handle, description->toPlainText().trimmed()};
                         editor->accept();
                     });
    name->setFocus();
    return editor;
}

// Takes the editor off the screen at once but keeps the object for another 250 ms, so pointers to
// it and its inputs stay valid meanwhile. The editor is the timer's context object: if its parent
// deletes it earlier, the call is dropped and nothing is deleted twice.
void releaseEditorLater(QDialog* editor) {
    editor->hide();
    QTimer::singleShot(kEditorReleaseMs, editor, &QObject::deleteLater);
}

// ---- The member profile page ----

QString memberProfileName(const ChatGroupMember& member) {
    // The first usable value wins. " Ann " gives "Ann"; a blank display name with "bob" or "@bob"
    // gives "@bob"; a username that is empty or just "@" gives the general word, so the result is
    // never empty.
    const QString display = member.displayName().trimmed();
    if (!display.isEmpty()) {
        return display;
    }
    QString username = member.username().trimmed();
    if (username.startsWith(QLatin1Char('@'))) {
        username.remove(0, 1);
    }
    return username.isEmpty() ? QStringLiteral("群成员") : QStringLiteral("@") + username;
}

// Fills the labels once from `member` and keeps no reference to it. Later changes of the record do
// not reach an open page; a new page has to be built to show them.
GroupMemberProfileScreen::GroupMemberProfileScreen(const ChatGroupMember& member,
                                                   std::function<void()> onBack, QWidget* parent)
    : QWidget(parent) {
    const VornTheme& theme = VornTheme::current();
    setObjectName(QStringLiteral("group-member-profile"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 10, 16, 10);
    auto* back = new QToolButton;
    back->setObjectName(QStringLiteral("group-member-profile-back"));
    back->setIcon(
        tintedIcon(QStringLiteral(":/assets/icons/arrow_back.svg"), theme.titleForeground, 20));
    back->setToolTip(QStringLiteral("返回"));
    back->setAccessibleName(QStringLiteral("返回"));
    back->setAutoRaise(true);
    auto* title = new QLabel(QStringLiteral("成员资料"));
    title->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 700;"));
    bar->addWidget(back);
    bar->addWidget(title);
    bar->addStretch();
    column->addLayout(bar);
    // `onBack` is copied into the connection and may be empty; calling an empty std::function
    // would throw. It runs inside the button's own signal, so a callback that removes this page
    // should use deleteLater() rather than delete it directly.
    connect(back, &QToolButton::clicked, this, [onBack] {
        if (onBack) {
            onBack();
        }
    });

    auto* body = new QVBoxLayout;
    body->setContentsMargins(32, 20, 32, 20);
    body->setSpacing(8);
    const QString name = memberProfileName(member);
    auto* avatar = plainLabel();
    avatar->setObjectName(QStringLiteral("group-member-profile-avatar"));
    avatar->setFixedSize(96, 96);
    avatar->setAlignment(Qt::AlignCenter);
    // The radius is half the fixed size of 96, which turns the square label into a circle; the two
    // numbers must change together.
    avatar->setStyleSheet(QStringLiteral("background: %1; border-radius: 48px;")
                              .arg(theme.navigationIndicator.name()));
    avatar->setPixmap(tintedPixmap(QStringLiteral(":/assets/icons/person.svg"), theme.accent, 52,
                                   devicePixelRatioF()));
    // Needs no fallback for a blank name, because memberProfileName() already supplies one.
    avatar->setAccessibleName(name + QStringLiteral("的头像"));
    body->addWidget(avatar, 0, Qt::AlignHCenter);
    auto* nameLabel = plainLabel(name);
    nameLabel->setObjectName(QStringLiteral("group-member-profile-name"));
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setAlignment(Qt::AlignHCenter);
    nameLabel->setWordWrap(true);
    nameLabel->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700;"));
    body->addWidget(nameLabel);
    QString username = member.username().trimmed();
    if (username.startsWith(QLatin1Char('@'))) {
        username.remove(0, 1);
    }
    // The handle line is left out when nothing remains after the sign is removed. For a member
    // without a display name the heading is already the handle, so the same text stands in both
    // places.
    if (!username.trimmed().isEmpty()) {
        QLabel* handle = mutedLabel(QStringLiteral("@") + username.trimmed());
        handle->setObjectName(QStringLiteral("group-member-profile-username"));
        handle->setAlignment(Qt::AlignHCenter);
        body->addWidget(handle);
    }
    auto* role = plainLabel(groupRoleLabel(member.role()));
    role->setObjectName(QStringLiteral("group-member-profile-role"));
    role->setAlignment(Qt::AlignHCenter);
    role->setProperty("role", "accent");
    body->addWidget(role);
    body->addSpacing(16);
    auto* section = new QLabel(QStringLiteral("个人简介"));
    section->setStyleSheet(QStringLiteral("font-weight: 700;"));
    body->addWidget(section);
    const QString bio = member.bio().trimmed();
    // A blank bio is replaced by a fixed sentence, which is marked as muted below so that it does
    // not look like something the member wrote.
    auto* bioLabel = plainLabel(bio.isEmpty() ? QStringLiteral("这个人还没有填写个人简介") : bio);
    bioLabel->setObjectName(QStringLiteral("group-member-profile-bio"));
    bioLabel->setTextFormat(Qt::PlainText);
    bioLabel->setWordWrap(true);
    // Selection by mouse and keyboard lets the bio be copied; links in it are not made clickable.
    bioLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (bio.isEmpty()) {
        bioLabel->setProperty("role", "muted");
    }
    body->addWidget(bioLabel);
    // Takes up the spare height, so the content stays together at the top of a tall window.
    body->addStretch();
    column->addLayout(body, 1);
}

} // namespace tav::group_detail
