/*
 * Lays out settings as cards of rows and flows the cards into one or two columns. A card stacks
 * whatever rows and dividers it is given; a row pairs a text area, which can act as a button, with
 * controls on its right. The sections widget watches its own width and moves the same card widgets
 * between two column layouts, so a change of columns keeps the cards and their state. Colours are
 * read from the current theme while the widgets are built.
 */
#include "screens/profile/profile_cards.hpp"

#include "core/theme.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace tav {

namespace {

constexpr int kColumnGap = 18;
constexpr int kCardGap = 16;

QFrame* divider() {
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;")
                            .arg(VornTheme::current().cardBorder.name()));
    return line;
}

// The text part of a row; a press and release inside it runs the row's own action.
class TapArea : public QWidget {
public:
    std::function<void()> action;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A release outside the area cancels the tap. Returning without the base call keeps the
        // event accepted; the base handler would ignore it and pass it on to the parent.
        if (action && event->button() == Qt::LeftButton && rect().contains(event->pos())) {
            action();
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }
};

} // namespace

DesktopSectionCard::DesktopSectionCard(const QString& icon, const QString& title, QWidget* parent)
    : QFrame(parent), _title(title) {
    const VornTheme& theme = VornTheme::current();
    setObjectName(QStringLiteral("profile-section-") + title);
    setProperty("role", "card");
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 14, 18, 8);
    column->setSpacing(10);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    auto* picture = plainLabel();
    picture->setPixmap(tintedPixmap(icon, theme.accent, 20));
    picture->setStyleSheet(QStringLiteral("border: none;"));
    auto* label = plainLabel(title);
    label->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 700; border: none;"));
    head->addWidget(picture);
    head->addWidget(label);
    head->addStretch();
    column->addLayout(head);
    column->addWidget(divider());
    _rows = new QVBoxLayout;
    // No spacing here: each setting row brings 10 px above and below, so dividers sit evenly
    // between rows.
    _rows->setSpacing(0);
    column->addLayout(_rows);
}

void DesktopSectionCard::addRow(QWidget* row) {
    _rows->addWidget(row);
}

void DesktopSectionCard::addDivider() {
    _rows->addWidget(divider());
}

// The key ends up in the object names of the row and of its grey line: "x" gives "profile-row-x"
// and "profile-row-x-line". Keys have to differ for a lookup by name to be clear.
DesktopSettingRow::DesktopSettingRow(const QString& key, const QString& title, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("profile-row-") + key);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 10, 0, 10);
    row->setSpacing(12);
    auto* texts = new TapArea;
    // Kept as a plain QWidget because TapArea is known in this source file alone. The cast in
    // setTapAction relies on nothing else ever being stored here.
    _texts = texts;
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* name = plainLabel(title);
    name->setStyleSheet(QStringLiteral("font-weight: 700; border: none;"));
    _line = plainLabel();
    _line->setObjectName(objectName() + QStringLiteral("-line"));
    _line->setProperty("role", "muted");
    _line->setStyleSheet(QStringLiteral("font-size: 12px; border: none;"));
    _line->setWordWrap(true);
    column->addWidget(name);
    column->addWidget(_line);
    row->addWidget(texts, 1);
    _controls = new QHBoxLayout;
    _controls->setSpacing(8);
    row->addLayout(_controls);
}

void DesktopSettingRow::setLine(const QString& text) {
    _line->setText(text);
}

void DesktopSettingRow::addControl(QWidget* control) {
    _controls->addWidget(control, 0, Qt::AlignVCenter);
}

void DesktopSettingRow::setTapAction(std::function<void()> action) {
    auto* texts = static_cast<TapArea*>(_texts);
    // The cursor is chosen before the move below, which leaves the parameter in an unspecified
    // state. An empty action takes the tap away again.
    texts->setCursor(action ? Qt::PointingHandCursor : Qt::ArrowCursor);
    texts->action = std::move(action);
}

DesktopProfileSections::DesktopProfileSections(QList<QWidget*> cards, int leftCount,
                                               QWidget* parent)
    : QWidget(parent), _cards(std::move(cards)), _leftCount(leftCount) {
    setObjectName(QStringLiteral("profile-sections"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kColumnGap);
    _left = new QVBoxLayout;
    _left->setSpacing(kCardGap);
    _right = new QVBoxLayout;
    _right->setSpacing(kCardGap);
    row->addLayout(_left, 1);
    row->addLayout(_right, 1);
    // The width is not known yet, so the cards start in one column; the first resize event
    // corrects that.
    place(false);
}

void DesktopProfileSections::place(bool twoColumns) {
    _twoColumns = twoColumns;
    // A card may sit in either column, so both let go of it. Once the cards are out, the loop
    // below finds nothing but the stretch of the previous placing, and takeAt leaves its deletion
    // to the caller.
    for (QWidget* card : _cards) {
        _left->removeWidget(card);
        _right->removeWidget(card);
    }
    // The stretch that keeps each column's cards at the top.
    for (QVBoxLayout* column : {_left, _right}) {
        while (QLayoutItem* item = column->takeAt(0)) {
            delete item;
        }
    }
    // With five cards and a left count of 3, two columns put cards 0 to 2 on the left and 3 and 4
    // on the right.
    for (int i = 0; i < _cards.size(); ++i) {
        (twoColumns && i >= _leftCount ? _right : _left)->addWidget(_cards[i]);
    }
    _left->addStretch();
    _right->addStretch();
    // One column takes the whole width: the empty right column gets none of it.
    auto* row = static_cast<QHBoxLayout*>(layout());
    row->setStretch(1, twoColumns ? 1 : 0);
    row->setSpacing(twoColumns ? kColumnGap : 0);
}

void DesktopProfileSections::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool wanted = event->size().width() >= kTwoColumnWidth;
    // 739 px gives one column, 740 gives two. Placing only when the answer changes spares ordinary
    // resizing from taking the layout apart.
    if (wanted != _twoColumns) {
        place(wanted);
    }
}

} // namespace tav
