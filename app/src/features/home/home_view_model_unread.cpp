// Unread counts, mention marks and incoming notices.

#include "features/home/home_view_model.hpp"

namespace tav {

namespace {

QString directKey(const QString& accountId) {
    return QStringLiteral("direct:") + accountId;
}

QString groupKey(const QString& groupId) {
    return QStringLiteral("group:") + groupId;
}

} // namespace

int HomeViewModel::unreadDirectCount(const QString& accountId) const {
    return _unreadCounts.value(directKey(accountId), 0);
}

int HomeViewModel::unreadGroupCount(const QString& groupId) const {
    return _unreadCounts.value(groupKey(groupId), 0);
}

bool HomeViewModel::hasUnreadGroupMention(const QString& groupId) const {
    return _unreadGroupMentions.contains(groupId);
}

void HomeViewModel::markDirectRead(const QString& accountId) {
    if (_unreadCounts.remove(directKey(accountId)) > 0) {
        detach(_saveUnreadCounts());
        notifyListeners();
    }
}

void HomeViewModel::markGroupRead(const QString& groupId) {
    const bool hadMention = _unreadGroupMentions.remove(groupId);
    const bool hadCount = _unreadCounts.remove(groupKey(groupId)) > 0;
    if (hadMention || hadCount) {
        detach(_saveUnreadCounts());
        notifyListeners();
    }
}

QCoro::Task<void> HomeViewModel::_reconcileUnreadGroupMentions() {
    // NOT BUILT YET: rebuilding mention marks from the stored group messages comes with the
    // unread-count work. Until then the marks are only those of the stored unread record.
    co_return;
}

QCoro::Task<void> HomeViewModel::_notifyIncoming(QString body, QString title) {
    // NOT BUILT YET: incoming notices (the in-window notice state and the system
    // notification) come with the notification work. Until then nothing is announced.
    co_return;
}

} // namespace tav
