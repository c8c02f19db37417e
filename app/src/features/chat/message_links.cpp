#include "features/chat/message_links.hpp"

namespace tav {

namespace {

bool isAsciiAlnum(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// Characters an address may hold: printable ASCII without the ones that delimit it in text.
bool isAddressChar(QChar c) {
    const char16_t u = c.unicode();
    return u > 0x20 && u < 0x7f && u != u'<' && u != u'>' && u != u'"' && u != u'`' && u != u'{' &&
           u != u'}' && u != u'|' && u != u'\\' && u != u'^';
}

// Where an address that starts at `from` ends, trailing punctuation left out.
qsizetype addressEnd(const QString& text, qsizetype from) {
    qsizetype end = from;
    while (end < text.size() && isAddressChar(text.at(end))) {
        ++end;
    }
    for (;;) {
        if (end <= from) {
            return end;
        }
        const QChar last = text.at(end - 1);
        if (QStringView(u".,;:!?'*").contains(last)) {
            --end;
            continue;
        }
        if (last == u')' || last == u']') {
            // Kept when it closes a bracket opened inside the address (a wiki title).
            const QChar open = last == u')' ? u'(' : u'[';
            const QStringView address(text.constData() + from, end - from);
            if (address.count(open) < address.count(last)) {
                --end;
                continue;
            }
        }
        return end;
    }
}

std::optional<QUrl> linkUrl(const QString& shown, bool www) {
    const QUrl url(www ? QStringLiteral("http://") + shown : shown, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme();
    if (scheme != u"http" && scheme != u"https") {
        return std::nullopt;
    }
    // "www." alone, or a host of one label after it, is a word, not an address.
    if (www && url.host().count(u'.') < 2) {
        return std::nullopt;
    }
    // The authority as written: an '@' anywhere in it would have become user information.
    const qsizetype authorityStart = www ? 0 : shown.indexOf(QStringLiteral("//")) + 2;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < shown.size() && !QStringView(u"/?#").contains(shown.at(authorityEnd))) {
        ++authorityEnd;
    }
    if (QStringView(shown).mid(authorityStart, authorityEnd - authorityStart).contains(u'@')) {
        return std::nullopt;
    }
    return url;
}

} // namespace

QList<MessageLink> findMessageLinks(const QString& text) {
    QList<MessageLink> links;
    qsizetype i = 0;
    while (i < text.size()) {
        const QStringView rest = QStringView(text).mid(i);
        qsizetype prefix = 0;
        bool www = false;
        if (rest.startsWith(u"https://", Qt::CaseInsensitive)) {
            prefix = 8;
        } else if (rest.startsWith(u"http://", Qt::CaseInsensitive)) {
            prefix = 7;
        } else if (rest.startsWith(u"www.", Qt::CaseInsensitive)) {
            prefix = 4;
            www = true;
        }
        // Inside a word, an e-mail address or another address it is no start.
        const bool starts =
            prefix > 0 && (i == 0 || !(isAsciiAlnum(text.at(i - 1)) ||
                                       QStringView(u".@/:-_").contains(text.at(i - 1))));
        if (!starts) {
            ++i;
            continue;
        }
        const qsizetype end = addressEnd(text, i);
        if (end - i > prefix) {
            const QString shown = text.mid(i, end - i);
            if (std::optional<QUrl> url = linkUrl(shown, www)) {
                links.append({i, end - i, *url});
                i = end;
                continue;
            }
        }
        i += prefix;
    }
    return links;
}

} // namespace tav
