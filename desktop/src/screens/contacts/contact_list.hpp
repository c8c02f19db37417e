#pragma once

// The body of the "通讯录" section: the contacts (never the service account), filtered by the
// search field, each with its avatar, name and last-seen line. A tap opens the contact's
// conversation.
//
// One QListView over a model of contact records, painted by one delegate.

#include "data/models.hpp"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>

class QStackedLayout;
class QTimer;

namespace tav {

class AvatarImageCache;
class Clock;
class HomeViewModel;

class ContactListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        AccountIdRole = Qt::UserRole + 1,
        NameRole,
        LastSeenRole,
        AvatarUrlRole,
    };

    explicit ContactListModel(const Clock& clock, QObject* parent = nullptr);

    // Replaces the rows; when the same contacts stay in the same order only their content
    // changes, so the view keeps its current row and scroll position.
    void setContacts(QList<ContactSummary> contacts);
    // Works the last-seen lines out again ("5 分钟前" becomes "6 分钟前").
    void refreshTimes();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const ContactSummary* contactAt(int row) const;

private:
    const Clock& _clock;
    QList<ContactSummary> _contacts;
    QStringList _lastSeen;
};

// Paints one contact row: round avatar over a person icon, name, last-seen line, divider.
class ContactRowDelegate : public QStyledItemDelegate {
public:
    ContactRowDelegate(QListView* view, AvatarImageCache* avatars);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int kRowHeight = 70;

private:
    QListView* _view;
    AvatarImageCache* _avatars;
};

class ContactList : public QWidget {
    Q_OBJECT
public:
    ContactList(HomeViewModel& viewModel, const Clock& clock, QWidget* parent = nullptr);

    // Builds the rows again from the view model's contacts and the search text.
    void refresh(const QString& query);

    ContactListModel* model() const { return _model; }
    QListView* view() const { return _view; }
    // Shown instead of the list when no contact is left.
    QWidget* placeholder() const { return _placeholder; }

    std::function<void(const ContactSummary&)> onOpen;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void activate(const QModelIndex& index);

    HomeViewModel& _viewModel;
    ContactListModel* _model;
    QListView* _view;
    QStackedLayout* _stack;
    QWidget* _placeholder;
    QTimer* _minuteTimer;
};

} // namespace tav
