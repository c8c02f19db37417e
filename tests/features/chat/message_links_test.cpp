// Which parts of a message text are web addresses, and what opening them opens.

#include "features/chat/message_links.hpp"

#include <gtest/gtest.h>

namespace tav {
namespace {

TEST(MessageLinks, OnlyHttpAndWwwAddressesAreLinksAndOpenWhatTheyShow) {
    struct Case {
        const char* text;
        QStringList shown; // the linked parts of the text, in order
        QStringList opened;
    };
    const Case cases[] = {
        {"看 https://example.com/a?b=1&c=%E4。", {"https://example.com/a?b=1&c=%E4"},
         {"https://example.com/a?b=1&c=%E4"}},
        {"看这个https://example.com很好", {"https://example.com"}, {"https://example.com"}},
        {"HTTP://Example.COM/Path", {"HTTP://Example.COM/Path"}, {"http://example.com/Path"}},
        {"www.example.com，明天见", {"www.example.com"}, {"http://www.example.com"}},
        {"(见 http://en.example.org/wiki/A_(b)) 和 [www.example.net/x]",
         {"http://en.example.org/wiki/A_(b)", "www.example.net/x"},
         {"http://en.example.org/wiki/A_(b)", "http://www.example.net/x"}},
        {"两个: http://a.example.com, https://b.example.com/#top!",
         {"http://a.example.com", "https://b.example.com/#top"},
         {"http://a.example.com", "https://b.example.com/#top"}},
        {"http://localhost:8080/x", {"http://localhost:8080/x"}, {"http://localhost:8080/x"}},
        // Not links: other schemes, bare domains, a lone prefix, a word or e-mail around it,
        // a user before the host (it would open another host than it seems to name).
        {"ftp://example.com javascript:alert(1) file:///etc/passwd", {}, {}},
        {"example.com 和 www 和 www. 和 www.example", {}, {}},
        {"http:// https:///x", {}, {}},
        {"mail me at me@www.example.com or awww.example.com", {}, {}},
        {"https://bank.example.com@evil.example.net/login", {}, {}},
        {"https://bank.example.com:pw@evil.example.net", {}, {}},
        {"http://[::1", {}, {}},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        QStringList shown;
        QStringList opened;
        for (const MessageLink& link : findMessageLinks(text)) {
            shown.append(text.mid(link.start, link.length));
            opened.append(link.url.toString(QUrl::FullyEncoded));
        }
        EXPECT_EQ(shown, c.shown) << c.text;
        EXPECT_EQ(opened, c.opened) << c.text;
    }
}

} // namespace
} // namespace tav
