/*
 * Splits the command line into options, one command word and that command's arguments, and holds
 * the help text. A single pass from left to right fills the invocation; the two location options
 * go through the reader shared with the desktop program. Whether the command exists or has the
 * right arguments is not checked here.
 */
#include "cli_options.hpp"

#include "cli_console.hpp"
#include "core/errors.hpp"
#include "platform/client_options.hpp"

namespace tav::cli {

namespace {

// "--data-dir" and "--node", read as the desktop program reads them.
bool takeLocationOption(const QStringList& arguments, qsizetype& index, Invocation& invocation) {
    // Starts from the values read so far, because both fields are copied back after an option that
    // sets one of them.
    ClientOptions options{invocation.dataDirectory, invocation.nodeUrl};
    try {
        if (!takeClientOption(arguments, index, options)) {
            return false;
        }
    } catch (const FormatError& error) {
        // The shared reader's error keeps its message but becomes a usage error, so the program
        // ends with the exit code for wrong input.
        throw CliError(kExitUsage, error.message());
    }
    invocation.dataDirectory = options.dataDirectory;
    invocation.nodeUrl = options.nodeUrl;
    return true;
}

} // namespace

// For "--json send abc -- -hi", the first word sets the flag, "send" becomes the command and "abc"
// its first argument; "--" then ends the options, so "-hi" is taken as the second argument.
Invocation parseInvocation(const QStringList& arguments) {
    Invocation invocation;
    bool optionsEnded = false;
    for (qsizetype index = 0; index < arguments.size(); ++index) {
        const QString& argument = arguments[index];
        // A lone "-" is an ordinary word. Once options have ended, a further "--" is one too,
        // since this test comes before the one for "--".
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == "-") {
            if (invocation.command.isEmpty()) {
                invocation.command = argument;
            } else {
                invocation.arguments.append(argument);
            }
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--json") {
            invocation.json = true;
        } else if (argument == "-h" || argument == "--help") {
            invocation.help = true;
        } else if (argument == "--version") {
            invocation.version = true;
        } else if (takeLocationOption(arguments, index, invocation)) {
            // The index is passed by reference so that the reader can step over an option's
            // separate value.
            continue;
        } else {
            throw CliError(
                kExitUsage,
                QStringLiteral("未知选项：%1（以 - 开头的文本请写在 -- 之后）").arg(argument));
        }
    }
    return invocation;
}

// Kept by hand, apart from the parser: a new option must be added in both places. The text ends
// with its own line feed, so it is printed without adding one.
QString usageText() {
    return QStringLiteral(
        "用法：tavelin-cli [--json] [--data-dir 目录] [--node 地址] 命令 [参数...]\n"
        "\n"
        "账号\n"
        "  create                         创建新账号（安全密码从终端或标准输入读取）\n"
        "  import                         导入助记词或私钥（从终端或标准输入读取）\n"
        "  whoami                         显示当前账号\n"
        "  sign-out                       删除本目录中的账号\n"
        "\n"
        "好友\n"
        "  contacts                       好友列表\n"
        "  requests                       收到的好友申请\n"
        "  add-friend <账号|@用户名>      添加好友\n"
        "  accept <申请ID>                同意好友申请\n"
        "  reject <申请ID>                拒绝好友申请\n"
        "\n"
        "消息\n"
        "  send <账号> <文本>             发送私聊消息\n"
        "  send-file <账号> <文件>        发送加密文件\n"
        "  groups                         群聊列表\n"
        "  group-create <名称> <账号>...  创建群聊\n"
        "  group-send <群ID> <文本>       发送群消息\n"
        "  listen                         持续接收新消息，Ctrl+C 结束\n"
        "  history <账号|群ID>            本机聊天记录\n"
        "  download <账号|群ID> <序号> <路径>  保存一条文件消息\n"
        "  retention [0|3|7|30]           查看或设置本机消息保留天数（0 为永不销毁）\n"
        "\n"
        "选项\n"
        "  --json                         每行输出一个 JSON 对象\n"
        "  --data-dir <目录>              数据目录（默认 ~/.local/share/tavelin-cli）\n"
        "  --node <地址>                  节点地址（本机可用 http，其他必须 https）\n"
        "\n"
        "退出码：0 成功；1 操作失败；2 用法或输入错误。\n");
}

} // namespace tav::cli
