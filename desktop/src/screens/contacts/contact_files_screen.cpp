/*
 * Lists the attachments of one conversation as rows with an icon, a file name and a line telling
 * who sent it and when. The model is filled once, in its constructor, and keeps entries and
 * attachments in two parallel lists that share the row number. The delegate paints from the
 * model's roles alone, so the row's look and its data can change separately. The screen stacks the
 * title bar over the view, sends a chosen row's attachment to the opener, and shows a placeholder
 * when there are no rows.
 */
#include "screens/contacts/contact_files_screen.hpp"

#include "common/placeholder.hpp"
#include "core/theme.hpp"
#include "features/contacts/contact_texts.hpp"
#include "screens/contacts/contact_page_bar.hpp"
#include "widgets/icons.hpp"

#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace tav {

namespace {

// The vertical offsets in paint() are laid out for this height: the second text line ends at 34 +
// 18 = 52 of the 64 pixels.
constexpr int kRowHeight = 64;

class FileRowDelegate : public QStyledItemDelegate {
public:
    // The view is also the parent, so it deletes the delegate and the stored pointer stays valid
    // for the delegate's whole life.
    explicit FileRowDelegate(QListView* view) : QStyledItemDelegate(view), _view(view) {}

    // The same height for each row is a must, because the screen turns on uniform item sizes and
    // the view then measures a single row for all of them.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(option.rect.width(), kRowHeight);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const VornTheme& theme = VornTheme::current();
        const qreal ratio = painter->device()->devicePixelRatioF();
        const QRect row = option.rect;
        // The painter is shared with the other rows, so the pen, brush, font and hints set below
        // must be undone by the restore() at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillRect(row, (option.state & QStyle::State_MouseOver) ? theme.subtleFill
                                                                        : theme.surface);
        // The ring is inset by 2 pixels so that its 1.5 pixel stroke stays inside the row and is
        // not cut off or left behind on a neighbour.
        if ((option.state & QStyle::State_HasFocus) && _view->hasFocus()) {
            painter->setPen(QPen(theme.accent, 1.5));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(row).adjusted(2, 2, -2, -2), 6, 6);
        }
        // With a row top of 0 the centre is y 31, so the circle starts at 11, level with the
        // name's rectangle.
        const QRect circle(row.left() + 18, row.center().y() - 20, 40, 40);
        QColor tint = theme.accent;
        tint.setAlphaF(0.12);
        painter->setPen(Qt::NoPen);
        painter->setBrush(tint);
        painter->drawEllipse(circle);
        // The inset of 10 on each side leaves 20 by 20 pixels, the size the icon is asked for; the
        // ratio is passed along for high-density screens.
        painter->drawPixmap(circle.adjusted(10, 10, -10, -10),
                            tintedPixmap(index.data(ContactFilesModel::IconRole).toString(),
                                         theme.accent, 20, ratio));
        // For a row from x 0 to 399 the circle ends at 57, the text starts at 69 and is 399 - 18 -
        // 69 = 312 wide.
        const int textLeft = circle.right() + 12;
        const int textWidth = row.right() - 18 - textLeft;
        QFont name = painter->font();
        name.setPixelSize(14);
        name.setBold(true);
        painter->setFont(name);
        painter->setPen(theme.titleForeground);
        // Eliding in the middle keeps the end of a long name, and with it the file extension, in
        // sight.
        painter->drawText(
            QRect(textLeft, row.top() + 11, textWidth, 22), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(name).elidedText(index.data(ContactFilesModel::FileNameRole).toString(),
                                          Qt::ElideMiddle, textWidth));
        // This copies the painter's current font, which is the bold one set for the name, so bold
        // has to be switched off again.
        QFont line = painter->font();
        line.setPixelSize(12);
        line.setBold(false);
        painter->setFont(line);
        painter->setPen(theme.mutedText);
        painter->drawText(QRect(textLeft, row.top() + 34, textWidth, 18),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(ContactFilesModel::SourceRole).toString());
        // The last row gets no divider. The half pixel puts the line on the centre of the row's
        // bottom pixels, so antialiasing doesn't smear it over two.
        if (index.row() + 1 < index.model()->rowCount()) {
            painter->setPen(QPen(theme.cardBorder, 1));
            painter->drawLine(QPointF(textLeft, row.bottom() + 0.5),
                              QPointF(row.right(), row.bottom() + 0.5));
        }
        painter->restore();
    }

private:
    QListView* _view;
};

} // namespace

// ---- Model ----

ContactFilesModel::ContactFilesModel(QList<ChatEntry> entries, QObject* parent)
    : QAbstractListModel(parent) {
    // Entries without an attachment are dropped. The attachment is taken out before the entry is
    // moved away, and both lists grow together, so one row number fits both.
    for (ChatEntry& entry : entries) {
        if (std::optional<ChatAttachment> attachment = entry.attachment()) {
            _attachments.append(std::move(*attachment));
            _entries.append(std::move(entry));
        }
    }
}

int ContactFilesModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a row is being asked for its children, and a flat list has none.
    return parent.isValid() ? 0 : static_cast<int>(_entries.size());
}

QVariant ContactFilesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const ChatEntry& entry = _entries[index.row()];
    const ChatAttachment& attachment = _attachments[index.row()];
    const QString source =
        (entry.fromMe() ? QStringLiteral("我发送") : QStringLiteral("对方发送")) +
        QStringLiteral(" · ") + contactFileDate(entry.sentAt());
    switch (role) {
    case Qt::DisplayRole:
    case FileNameRole:
        return attachment.name();
    case SourceRole:
        return source;
    case IconRole:
        return attachmentIconFor(attachment.mimeType());
    case Qt::AccessibleTextRole:
        return attachment.name() + QStringLiteral("，") + source;
    case Qt::AccessibleDescriptionRole:
        return QStringLiteral("打开文件");
    default:
        return {};
    }
}

// ---- Screen ----

ContactFilesScreen::ContactFilesScreen(const QString& name, QList<ChatEntry> entries,
                                       std::function<void(const ChatAttachment&)> onOpen,
                                       std::function<void()> onBack, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("contact-files-screen"));
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new ContactPageBar(name + QStringLiteral("的聊天文件"), std::move(onBack));
    bar->setObjectName(QStringLiteral("contact-files-bar"));
    column->addWidget(bar);

    _model = new ContactFilesModel(std::move(entries), this);
    _view = new QListView;
    _view->setObjectName(QStringLiteral("contact-files-view"));
    _view->setAccessibleName(QStringLiteral("聊天文件"));
    _view->setModel(_model);
    // Lets the view measure one row instead of each; it holds because the delegate's height is
    // constant.
    _view->setUniformItemSizes(true);
    _view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _view->setSelectionMode(QAbstractItemView::NoSelection);
    _view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _view->setFrameShape(QFrame::NoFrame);
    _view->setMouseTracking(true);
    _view->verticalScrollBar()->setSingleStep(24);
    _view->setItemDelegate(new FileRowDelegate(_view));
    // One handler serves both signals, and each connection holds its own copy of it and of the
    // opener. Without an opener the rows do nothing.
    auto open = [this, onOpen = std::move(onOpen)](const QModelIndex& index) {
        if (!index.isValid() || !onOpen) {
            return;
        }
        // A copy: the opener may close this page.
        const std::optional<ChatAttachment> attachment = _model->entryAt(index.row()).attachment();
        if (attachment) {
            onOpen(*attachment);
        }
    };
    connect(_view, &QListView::clicked, this, open);
    connect(_view, &QListView::activated, this, open);
    column->addWidget(_view, 1);
    // One check here is enough, since the model's rows do not change after construction. Hiding
    // the view gives its space in the column to the placeholder.
    if (_model->rowCount() == 0) {
        auto* empty = new Placeholder(QStringLiteral(":/assets/icons/description.svg"),
                                      QStringLiteral("暂无聊天文件"), QString());
        empty->setObjectName(QStringLiteral("contact-files-empty"));
        column->addWidget(empty, 1);
        _view->hide();
    }
}

} // namespace tav
