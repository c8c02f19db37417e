/*
 * Checks the parsing of client options and the rule for which node addresses are accepted. Both
 * tests run tables of cases and compare the exact error text, where an empty text means accepted.
 * Arguments go one by one through takeClientOption, while addresses go straight to
 * checkNodeBaseUrl.
 */
#include "core/errors.hpp"
#include "platform/client_options.hpp"

#include <gtest/gtest.h>

using namespace tav;

namespace {

// All arguments read as client options; the error text when one is refused.
QString readAll(const QStringList& arguments, ClientOptions& options) {
    try {
        // takeClientOption moves the index past a value given as its own argument. Otherwise
        // "/tmp/a" after "--data-dir" would come round as the next argument and be reported as not
        // an option.
        for (qsizetype index = 0; index < arguments.size(); ++index) {
            if (!takeClientOption(arguments, index, options)) {
                return QStringLiteral("not an option: ") + arguments[index];
            }
        }
    } catch (const FormatError& error) {
        return error.message();
    }
    return {};
}

} // namespace

// An empty value counts as a missing one in either spelling, and a longer name that merely starts
// like an option, as "--data-directory" does, is not taken.
TEST(ClientOptions, DataDirectoryAndNodeInBothSpellings) {
    struct Case {
        QStringList arguments;
        QString dataDirectory;
        QString node;
        QString error;
    };
    const Case cases[] = {
        {{"--data-dir", "/tmp/a", "--node", "http://127.0.0.1:9"},
         "/tmp/a",
         "http://127.0.0.1:9",
         ""},
        {{"--data-dir=/tmp/b", "--node=https://node.example"},
         "/tmp/b",
         "https://node.example",
         ""},
        {{"--data-dir"}, "", "", "选项 --data-dir 缺少取值"},
        {{"--node="}, "", "", "选项 --node 缺少取值"},
        {{"--data-dir", ""}, "", "", "选项 --data-dir 缺少取值"},
        {{"--data-directory", "x"}, "", "", "not an option: --data-directory"},
    };
    for (const Case& c : cases) {
        ClientOptions options;
        EXPECT_EQ(readAll(c.arguments, options), c.error) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(options.dataDirectory, c.dataDirectory);
        EXPECT_EQ(options.nodeUrl, c.node);
    }
}

TEST(ClientOptions, PlainHttpOnlyToThisComputer) {
    struct Case {
        const char* url;
        const char* error;
    };
    const Case cases[] = {
        {"http://127.0.0.1:18787", ""},
        {"http://localhost:1", ""},
        {"http://[::1]:2", ""},
        {"https://node.example.org", ""},
        {"http://node.example.org", "节点地址必须使用 HTTPS"},
        {"http://192.168.1.4:18787", "节点地址必须使用 HTTPS"},
        {"ftp://127.0.0.1", "节点地址必须使用 HTTPS"},
        {"https://user@node.example.org", "节点地址无效"},
        {"no address", "节点地址无效"},
    };
    for (const Case& c : cases) {
        QString error;
        try {
            checkNodeBaseUrl(QString::fromUtf8(c.url));
        } catch (const FormatError& failure) {
            error = failure.message();
        }
        EXPECT_EQ(error, QString::fromUtf8(c.error)) << c.url;
    }
}
