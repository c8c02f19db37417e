#pragma once

// The rows of people on the group screens (members, candidates to add) as a model with a
// painted delegate, and the texts and rules those rows are built from.

#include "data/models.hpp"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QListView>
#include <QString>

namespace tav {

// "群主", "管理员", or "成员" for any other role.
QString groupRoleLabel(const QString& role);
// "公开加入", "需要管理员审批", or "仅限管理员邀请" for any other policy.
QString groupJoinPolicyLabel(const QString& policy);
// Trimmed display name, else "@" + trimmed username, else the compact account id.
QString groupMemberName(const ChatGroupMember& member);
// The role label; for a muted member followed by " · 禁言至 " and the local end "MM-dd HH:mm".
QString groupMemberSubtitle(const ChatGroupMember& member,
                            const QDateTime& now = QDateTime::currentDateTimeUtc());
// Whether an account with `ownRole` in the group may manage `member`: managers manage
// everybody but the owner and themselves; admins are managed by the owner only.
bool canManageGroupMember(const QString& ownRole, const QString& ownAccountId,
                          const ChatGroupMember& member);

// One row: a person avatar, a title, a line below it, and at the end either a word (for
// example "管理") or an add icon.
struct PersonRow {
    QString key; // the account id
    QString title;
    QString subtitle;
    QString trailing;
    bool addIcon = false;
    bool operator==(const PersonRow&) const = default;
};

class PersonListModel : public QAbstractListModel {
public:
    enum Role { KeyRole = Qt::UserRole + 1, SubtitleRole, TrailingRole, AddIconRole };

    using QAbstractListModel::QAbstractListModel;

    void setRows(QList<PersonRow> rows);
    const QList<PersonRow>& rows() const { return _rows; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<PersonRow> _rows;
};

// A list of person rows of one height, painted by one delegate. Without its own scroll bar
// (`fitContent`) it is as tall as its rows, for a page that scrolls as a whole; painting
// still covers only the rows in sight.
class PersonListView : public QListView {
public:
    PersonListView(PersonListModel* model, bool fitContent, QWidget* parent = nullptr);

    static constexpr int kRowHeight = 64;
    // The row of `key`, or an invalid index.
    QModelIndex indexOf(const QString& key) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _fit();

    PersonListModel* _model;
    bool _fitContent;
};

} // namespace tav
