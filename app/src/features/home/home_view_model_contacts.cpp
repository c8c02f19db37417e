// Contacts, friend requests and friend activity.

#include "features/home/home_view_model.hpp"

namespace tav {

QCoro::Task<void> HomeViewModel::refreshContacts() {
    // NOT BUILT YET: the periodic contact refresh comes with the contacts work. Until then
    // the contact list is the one synchronised at connect.
    co_return;
}

// With a and b known and b and c received, only c is added: it is announced, and the known set
// becomes a, b and c.
void HomeViewModel::_recordServerContacts(const QList<ContactSummary>& list) {
    QSet<QString> ids;
    for (const ContactSummary& contact : list) {
        ids.insert(contact.accountId());
    }
    // An empty first list also sets the baseline, so the first contact to appear after it is
    // announced.
    if (!_knownContactsReady) {
        // Whatever exists at the first fetch is the baseline, announced to nobody.
        _knownContactsReady = true;
        _knownContacts.unite(ids);
        detach(_saveFriendActivity());
        return;
    }
    // Contacts that disappear stay known: they never count as new again.
    const QSet<QString> added = ids - _knownContacts;
    if (added.isEmpty()) {
        return;
    }
    _knownContacts.unite(added);
    _newContacts.unite(added);
    detach(_saveFriendActivity());
    const QString body = added.size() == 1
                             ? QStringLiteral("有人已添加你为好友")
                             : QStringLiteral("%1 位用户已添加你为好友").arg(added.size());
    detach(_notifyIncoming(body, QStringLiteral("新好友")));
}

} // namespace tav
