#include "features/groups/group_mentions.hpp"

#include "data/models.hpp"
#include "data/wallet_identity.hpp"

#include <QHash>
#include <QSet>

namespace tav {

namespace {

const QString kEveryone = QStringLiteral("所有人");

// What may follow a mention token: the end of the text, white space or one of these.
bool endsMentionToken(QChar next) {
    if (next.isSpace()) {
        return true;
    }
    static const QString closing = QStringLiteral(".,!?;:，。！？；：、)]）】}…");
    return closing.contains(next);
}

// Usernames and labels may arrive with the "@" a user types before them.
QString withoutLeadingAt(const QString& text) {
    return text.startsWith(u'@') ? text.mid(1) : text;
}

} // namespace

bool groupMentionTokenPresent(const QString& text, const QString& name) {
    if (name.isEmpty()) {
        return false;
    }
    const QString token = u'@' + name;
    for (qsizetype at = text.indexOf(token, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(token, at + 1, Qt::CaseInsensitive)) {
        // Case folding in QString comparisons maps one code unit to one, so the match has
        // the token's length.
        const qsizetype end = at + token.size();
        if (end == text.size() || endsMentionToken(text.at(end))) {
            return true;
        }
    }
    return false;
}

QList<GroupMentionToken> findGroupMentionTokens(const QString& text, const QStringList& names) {
    QList<GroupMentionToken> tokens;
    if (names.isEmpty()) {
        return tokens;
    }
    for (qsizetype at = text.indexOf(u'@'); at >= 0; at = text.indexOf(u'@', at + 1)) {
        qsizetype best = -1;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QString& name = names.at(i);
            const qsizetype end = at + 1 + name.size();
            if (name.isEmpty() || end > text.size() ||
                (best >= 0 && name.size() <= names.at(best).size())) {
                continue;
            }
            if (QStringView(text).mid(at + 1, name.size()).compare(name, Qt::CaseInsensitive) ==
                    0 &&
                (end == text.size() || endsMentionToken(text.at(end)))) {
                best = i;
            }
        }
        if (best >= 0) {
            tokens.append({at, 1 + names.at(best).size(), best});
            at += names.at(best).size();
        }
    }
    return tokens;
}

bool groupMessageMentionsUser(const QString& text, const QString& username) {
    if (groupMentionTokenPresent(text, kEveryone)) {
        return true;
    }
    const QString name = withoutLeadingAt(username.trimmed());
    return !name.isEmpty() && groupMentionTokenPresent(text, name);
}

QString groupMemberMentionLabel(const ChatGroupMember& member) {
    QString label = member.displayName().trimmed();
    qsizetype ats = 0;
    while (ats < label.size() && label.at(ats) == u'@') {
        ++ats;
    }
    // simplified() collapses every white-space run to one space and trims what the removed
    // "@"s uncovered ("@ Bob" is labelled "Bob", not " Bob").
    label = label.mid(ats).simplified();
    if (label.isEmpty() || label == kEveryone) {
        return compactWalletAddress(member.accountId());
    }
    return label;
}

bool typedGroupMention(const QString& previousText, const ComposingValue& value) {
    const qsizetype caret = value.selectionEnd;
    if (value.selectionStart != caret || caret < 1 || caret > value.text.size()) {
        return false;
    }
    if (value.text.size() != previousText.size() + 1 || value.text.at(caret - 1) != u'@') {
        return false;
    }
    return QStringView(value.text).left(caret - 1) == QStringView(previousText).left(caret - 1) &&
           QStringView(value.text).mid(caret) == QStringView(previousText).mid(caret - 1);
}

ComposingValue replaceGroupMention(const ComposingValue& value, qsizetype atIndex,
                                   const QString& label) {
    if (atIndex < 0 || atIndex >= value.text.size() || value.text.at(atIndex) != u'@') {
        return value;
    }
    const QString inserted = u'@' + withoutLeadingAt(label) + u' ';
    ComposingValue result;
    result.text = value.text.left(atIndex) + inserted + value.text.mid(atIndex + 1);
    result.selectionStart = result.selectionEnd = atIndex + inserted.size();
    return result;
}

QStringList resolveGroupMentionAccountIds(const QString& text,
                                          const QList<ChatGroupMember>& members,
                                          const QStringList& chosenIds) {
    QSet<QString> memberIds;
    for (const ChatGroupMember& member : members) {
        memberIds.insert(member.accountId().toLower());
    }

    QStringList result;
    QSet<QString> taken;
    auto add = [&](const QString& id) {
        if (result.size() < kMaxMentionedAccountIds && !taken.contains(id)) {
            taken.insert(id);
            result.append(id);
        }
    };
    for (const QString& chosen : chosenIds) {
        const QString id = chosen.toLower();
        if (memberIds.contains(id)) {
            add(id);
        }
    }

    // A label shared by different accounts cannot say whom it means, so only the menu
    // resolves those members. The same account listed twice still counts once.
    struct Labelled {
        QString label;
        QString key; // lower case, for grouping only: lowering may change a text's length
        QString id;
    };
    QHash<QString, QSet<QString>> holders;
    QList<Labelled> labelled; // in member order
    for (const ChatGroupMember& member : members) {
        Labelled entry{groupMemberMentionLabel(member), {}, member.accountId().toLower()};
        entry.key = entry.label.toLower();
        holders[entry.key].insert(entry.id);
        labelled.append(std::move(entry));
    }
    for (const Labelled& entry : labelled) {
        if (holders.value(entry.key).size() == 1 && groupMentionTokenPresent(text, entry.label)) {
            add(entry.id);
        }
    }
    return result;
}

} // namespace tav
