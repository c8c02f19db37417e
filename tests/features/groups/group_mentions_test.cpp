#include "data/models.hpp"
#include "features/groups/group_mentions.hpp"

#include <gtest/gtest.h>

using namespace tav;

namespace {

ChatGroupMember member(const QString& accountId, const QString& displayName) {
    return ChatGroupMember({.accountId = accountId, .displayName = displayName});
}

const QString kAlice = QStringLiteral("0xA11CE00000000000000000000000000000000001");
const QString kBob = QStringLiteral("0xb0b0000000000000000000000000000000000002");
const QString kBob2 = QStringLiteral("0xb0b0000000000000000000000000000000000003");

} // namespace

TEST(MentionToken, EndsAtTextEndWhiteSpaceOrClosingPunctuation) {
    struct Case {
        const char* text;
        const char* name;
        bool present;
    };
    const Case cases[] = {
        {"@Alice, hi", "Alice", true},
        {"hi @alice", "Alice", true},     // case ignored, at the end of the text
        {"hi @Alicebob", "Alice", false}, // a longer name is another name
        {"mail a@Alice.", "Alice", true}, // nothing is required before "@"
        {"@Alice\tnext", "Alice", true},
        {"@Alice\u3000next", "Alice", true}, // ideographic space
        {"@Alice，你好", "Alice", true},     // full-width comma
        {"（@Alice）", "Alice", true},
        {"@Alice】", "Alice", true},
        {"@Alice…", "Alice", true},
        {"@Alice、@Bob", "Bob", true},
        {"@Alice-x", "Alice", false},
        {"@Alice's", "Alice", false},
        {"@Alicex @Alice!", "Alice", true}, // a later match counts
        {"@a.b(", "a.b", false},            // the name is literal, "(" does not close
        {"@a.b)", "a.b", true},
        {"@axb", "a.b", false},
        {"@", "", false}, // an empty name is never present
        {"Alice", "Alice", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(groupMentionTokenPresent(QString::fromUtf8(c.text), QString::fromUtf8(c.name)),
                  c.present)
            << c.text << " / " << c.name;
    }
}

// Where the tokens are, for highlighting them: at each "@" the longest name that ends as a
// token there.
TEST(MentionToken, FoundWhereTheyStandLongestNameFirst) {
    const QStringList names{QStringLiteral("Bob"), QStringLiteral("Bob Lee"),
                            QStringLiteral("所有人"), QStringLiteral("小王😀")};
    struct Case {
        QString text;
        QList<GroupMentionToken> tokens;
    };
    const QList<Case> cases = {
        {QStringLiteral("@Bob Lee, hi"), {{0, 8, 1}}},
        // "Lee@" ends no token, so the shorter name holds; case is ignored.
        {QStringLiteral("@bob lee@Bob"), {{0, 4, 0}, {8, 4, 0}}},
        {QStringLiteral("@Bob hi @所有人！"), {{0, 4, 0}, {8, 4, 2}}},
        {QStringLiteral("@Bobby @ Bob"), {}},
        {QStringLiteral("@@Bob"), {{1, 4, 0}}},
        {QStringLiteral("看@小王😀，好"), {{1, 5, 3}}},
        {QStringLiteral("no mention"), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findGroupMentionTokens(c.text, names), c.tokens) << c.text.toStdString();
    }
    EXPECT_TRUE(findGroupMentionTokens(QStringLiteral("@ x"), {QString()}).isEmpty());
}

TEST(MentionOfUser, EveryoneOrTheUsername) {
    struct Case {
        const char* text;
        const char* username;
        bool mentioned;
    };
    const Case cases[] = {
        {"你好@所有人！", "", true},
        {"@所有人", "bob", true},
        {"@所有人们", "bob", false},
        {"hello @Bob.", " @bob ", true}, // trimmed, leading "@" dropped, case ignored
        {"hello @bob", "bob", true},
        {"hello @bobby", "bob", false},
        {"hello @bob", "", false},
        {"hello @", "@", false},        // nothing left of the username
        {"hello @@bob", "@@bob", true}, // only one "@" is dropped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            groupMessageMentionsUser(QString::fromUtf8(c.text), QString::fromUtf8(c.username)),
            c.mentioned)
            << c.text << " / " << c.username;
    }
}

TEST(MentionLabel, CleansTheDisplayNameOrFallsBackToTheCompactId) {
    const std::pair<const char*, QString> cases[] = {
        {"  @@Bob   Lee ", QStringLiteral("Bob Lee")},
        {"@ Bob", QStringLiteral("Bob")},
        {"Bob\n\tLee", QStringLiteral("Bob Lee")},
        {"a@b", QStringLiteral("a@b")},
        {"所有人", QStringLiteral("0xA11C…0001")},
        {"  @所有人 ", QStringLiteral("0xA11C…0001")},
        {"@@ ", QStringLiteral("0xA11C…0001")},
        {"", QStringLiteral("0xA11C…0001")},
    };
    for (const auto& [name, label] : cases) {
        EXPECT_EQ(groupMemberMentionLabel(member(kAlice, QString::fromUtf8(name))), label) << name;
    }
}

TEST(MentionTyped, OnlyOneAtTypedAtACollapsedCaret) {
    struct Case {
        const char* previous;
        const char* text;
        qsizetype start;
        qsizetype end;
        bool typed;
    };
    const Case cases[] = {
        {"hi ", "hi @", 4, 4, true},
        {"", "@", 1, 1, true},
        {"hi there", "hi @there", 4, 4, true}, // typed in the middle
        {"hi ", "hi @a", 5, 5, false},         // "@" pasted with a letter
        {"hi ", "hi @", 3, 4, false},          // selection not collapsed
        {"", "@", 0, 0, false},                // caret before the "@"
        {"hi", "hx@", 3, 3, false},            // another character changed too
        {"hi ", "hi a", 4, 4, false},
        {"ab", "a@b", 3, 3, false},   // the caret is not after the "@"
        {"hi ", "hi @", 9, 9, false}, // caret outside the text
    };
    for (const Case& c : cases) {
        const ComposingValue value{QString::fromUtf8(c.text), c.start, c.end};
        EXPECT_EQ(typedGroupMention(QString::fromUtf8(c.previous), value), c.typed)
            << c.previous << " -> " << c.text;
    }
}

TEST(MentionInsert, ReplacesTheAtAndMovesTheCaret) {
    const ComposingValue typed{QStringLiteral("hi @ there"), 4, 4};
    EXPECT_EQ(replaceGroupMention(typed, 3, QStringLiteral("Bob Lee")),
              (ComposingValue{QStringLiteral("hi @Bob Lee  there"), 12, 12}));
    EXPECT_EQ(replaceGroupMention(typed, 3, QStringLiteral("@Bob")),
              (ComposingValue{QStringLiteral("hi @Bob  there"), 8, 8}));
    // A label with an "@" inside keeps it, so the inserted token still resolves.
    const ComposingValue inserted = replaceGroupMention(typed, 3, QStringLiteral("a@b"));
    EXPECT_EQ(inserted.text, QStringLiteral("hi @a@b  there"));
    EXPECT_TRUE(groupMentionTokenPresent(inserted.text, QStringLiteral("a@b")));
    for (qsizetype bad : {qsizetype(-1), qsizetype(0), qsizetype(10), qsizetype(99)}) {
        EXPECT_EQ(replaceGroupMention(typed, bad, QStringLiteral("Bob")), typed) << bad;
    }
}

TEST(MentionResolve, ChosenFirstThenUniqueLabelsFromTheText) {
    const QList<ChatGroupMember> members = {
        member(kAlice, QStringLiteral("Alice")),
        member(kBob, QStringLiteral("Bob")),
        member(kBob2, QStringLiteral(" @bob ")), // same label as kBob, ignoring case
        member(QStringLiteral("0xC0000000000000000000000000000000000000C4"), QString()),
    };
    const QString alice = kAlice.toLower();

    // Shared labels are not resolved from the text; unique ones are, without repeats.
    EXPECT_EQ(resolveGroupMentionAccountIds(QStringLiteral("@Bob @alice, @Alice"), members, {}),
              QStringList{alice});
    // A member chosen from the menu is resolved although its label is shared; chosen ids come
    // first, lower-cased, and ids of non-members are dropped.
    EXPECT_EQ(resolveGroupMentionAccountIds(QStringLiteral("@alice @Bob"), members,
                                            {kBob2, QStringLiteral("0xdead"), kBob2.toLower()}),
              (QStringList{kBob2.toLower(), alice}));
    // A member without a name is reached through its compact id.
    EXPECT_EQ(resolveGroupMentionAccountIds(QStringLiteral("@0xC000…00C4 hi"), members, {}),
              QStringList{QStringLiteral("0xc0000000000000000000000000000000000000c4")});
    // The same account listed twice is still one holder of its label.
    EXPECT_EQ(resolveGroupMentionAccountIds(QStringLiteral("@Alice"), {members[0], members[0]}, {}),
              QStringList{alice});
}

TEST(MentionResolve, CutAtTheCap) {
    QList<ChatGroupMember> members;
    QString text;
    for (int i = 0; i < 300; ++i) {
        const QString id = QStringLiteral("0x%1").arg(i, 40, 16, QChar(u'0'));
        members.append(member(id, QStringLiteral("m%1").arg(i)));
        text += QStringLiteral("@m%1 ").arg(i);
    }
    const QStringList ids =
        resolveGroupMentionAccountIds(text, members, {members[299].accountId()});
    ASSERT_EQ(ids.size(), kMaxMentionedAccountIds);
    EXPECT_EQ(ids.front(), members[299].accountId());
    EXPECT_EQ(ids[1], members[0].accountId());
    EXPECT_EQ(ids.back(), members[254].accountId());
}
