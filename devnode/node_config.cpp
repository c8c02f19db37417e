/*
 * Turns the command line into a CommandLine that the caller acts on; nothing here prints or exits.
 * Reading starts from the defaults in NodeConfig and goes from left to right, so a repeated flag
 * keeps its last value. Help or the first bad argument ends it at once, with the action saying
 * which. The database path is filled in last, from the same function that supplies the default
 * shown in the help text.
 */
#include "node_config.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace tav::devnode {

namespace {

// Takes the text only if all of it is one decimal integer from min to max, both included. Leading
// spaces and a plus sign are refused, because from_chars does not skip them.
std::optional<std::int64_t> parseInteger(std::string_view text, std::int64_t min,
                                         std::int64_t max) {
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // A number too large for 64 bits sets ec. The check on ptr catches trailing characters: "80x"
    // parses as 80 but stops at the x, before end.
    if (ec != std::errc() || ptr != end || text.empty() || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// Only builds the path and creates nothing. The result depends on the environment at the time of
// the call.
std::string defaultDatabasePath() {
    std::string base;
    // A relative or empty XDG_DATA_HOME is passed over as if unset, so the database does not move
    // with the working directory while HOME is usable.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/share";
    } else {
        // With neither variable usable the path is relative to the working directory.
        base = ".";
    }
    return base + "/tavelin-devnode/devnode.sqlite3";
}

// Only the default port and database path are computed here. The other defaults are plain text and
// have to be changed together with the initial values in NodeConfig.
std::string usageText(const std::string& program) {
    return "usage: " + program +
           " [--port N] [--host ADDR] [--db PATH] [--domain NAME] [--admin]"
           " [--session-ttl SECONDS]\n"
           "       [--captcha-rate N] [--mailbox-sender-limit N] [--signal-sender-limit N]\n"
           "       [--group-call-participants N] [--upload-quota MIB]\n"
           "       [--visitor-conversation-rate N] [--visitor-text-rate N]\n"
           "       [--visitor-conversation-texts N] [--visitor-page-size N]\n"
           "       [--visitor-upload-quota MIB]\n"
           "  --port N               port to listen on (0 picks a free port; default " +
           std::to_string(TAVELIN_DEVNODE_DEFAULT_PORT) +
           ")\n"
           "  --host ADDR            address to listen on (default 127.0.0.1)\n"
           "  --db PATH              SQLite database file (default " +
           defaultDatabasePath() +
           ")\n"
           "  --domain NAME          node domain announced by /v1/node (default localhost)\n"
           "  --admin                enable the admin interface (loopback clients only)\n"
           "  --session-ttl SECONDS  lifetime of a session token (default 30 days)\n"
           "  --captcha-rate N       captchas per minute for one client address (default 300)\n"
           "  --mailbox-sender-limit N\n"
           "                         unacknowledged mailbox items one account may keep for one\n"
           "                         device of another (default 1000)\n"
           "  --signal-sender-limit N\n"
           "                         unacknowledged media signals one account may keep for one\n"
           "                         device of another (default 200)\n"
           "  --group-call-participants N\n"
           "                         participants present at once in a group call's conference\n"
           "                         (default 8; one-to-one and visitor calls take two)\n"
           "  --upload-quota MIB     uploads one account may keep, in MiB (default 2048)\n"
           "  --visitor-conversation-rate N\n"
           "                         visitor conversations one client address may open through\n"
           "                         one link per hour (default 10)\n"
           "  --visitor-text-rate N  texts and calls one visitor conversation may post per\n"
           "                         minute (default 30)\n"
           "  --visitor-conversation-texts N\n"
           "                         texts a visitor conversation keeps; the oldest go (default\n"
           "                         1000)\n"
           "  --visitor-page-size N  messages or conversations in one visitor listing (default\n"
           "                         100)\n"
           "  --visitor-upload-quota MIB\n"
           "                         uploads the visitors of one link may keep, in MiB, apart\n"
           "                         from the account's own (default 256)\n"
           "Also serves generated map tiles at /tiles/{z}/{x}/{y}.png (z 0-19) for local runs.\n";
}

// Each flag passes three steps: flags without a value are handled first, then the name is checked
// and its value fetched, then the value is checked and stored.
CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine result;
    NodeConfig& config = result.config;
    // Marks the shared result as a usage error and returns a copy of it, so that a branch can stop
    // reading with a single return. Fields set by earlier flags stay in the copy.
    auto fail = [&](std::string message) {
        result.action = CommandLine::Action::UsageError;
        result.error = std::move(message);
        return result;
    };
    // Starts at 1 because argv[0] is the program name.
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        // Help wins over whatever follows it, but not over a mistake before it: "--port x --help"
        // is a usage error.
        if (flag == "--help" || flag == "-h") {
            result.action = CommandLine::Action::ShowHelp;
            return result;
        }
        if (flag == "--admin") {
            config.admin = true;
            continue;
        }
        // A new flag with a value has to be added here and also get its own branch below; listed
        // only here, it would end up in the last branch and overwrite the domain.
        const bool takesValue =
            flag == "--port" || flag == "--host" || flag == "--db" || flag == "--domain" ||
            flag == "--session-ttl" || flag == "--captcha-rate" ||
            flag == "--mailbox-sender-limit" || flag == "--signal-sender-limit" ||
            flag == "--group-call-participants" || flag == "--upload-quota" ||
            flag == "--visitor-conversation-rate" || flag == "--visitor-text-rate" ||
            flag == "--visitor-conversation-texts" || flag == "--visitor-page-size" ||
            flag == "--visitor-upload-quota";
        // Tested before a value is looked for, so an unknown flag at the end is reported as
        // unknown and not as lacking a value.
        if (!takesValue) {
            return fail("unknown option: " + std::string(flag));
        }
        if (i + 1 >= argc) {
            return fail("missing value for " + std::string(flag));
        }
        // Moving i on keeps the loop from reading the value as the next flag.
        const std::string_view value = argv[++i];
        if (flag == "--port") {
            // Zero is allowed because NodeServer::bind() takes it as a request for a free port.
            auto port = parseInteger(value, 0, 65535);
            if (!port) {
                return fail("invalid port: " + std::string(value));
            }
            config.port = static_cast<int>(*port);
        } else if (flag == "--session-ttl") {
            // Up to ten years; the bound keeps expiry arithmetic far from overflow.
            auto ttl = parseInteger(value, 1, 10LL * 366 * 24 * 60 * 60);
            if (!ttl) {
                return fail("invalid session lifetime: " + std::string(value));
            }
            config.sessionTtlSeconds = *ttl;
        } else if (flag == "--captcha-rate" || flag == "--mailbox-sender-limit" ||
                   flag == "--signal-sender-limit" || flag == "--group-call-participants" ||
                   flag == "--visitor-conversation-rate" || flag == "--visitor-text-rate" ||
                   flag == "--visitor-conversation-texts" || flag == "--visitor-page-size") {
            // The upper bound fits an int, so the cast below loses nothing. Zero is refused, so
            // none of these limits can be set to nothing.
            auto count = parseInteger(value, 1, 1000000);
            if (!count) {
                return fail("invalid count for " + std::string(flag) + ": " + std::string(value));
            }
            // Binds to the field the flag stands for, so one assignment serves them all. The last
            // arm has no test of its own: a count flag added above without an arm here would
            // change visitorPageSize.
            int& target = flag == "--captcha-rate"              ? config.captchasPerMinute
                          : flag == "--mailbox-sender-limit"    ? config.mailboxItemsPerSender
                          : flag == "--signal-sender-limit"     ? config.mediaSignalsPerSender
                          : flag == "--group-call-participants" ? config.groupCallParticipants
                          : flag == "--visitor-conversation-rate"
                              ? config.visitorConversationsPerHour
                          : flag == "--visitor-text-rate"          ? config.visitorTextsPerMinute
                          : flag == "--visitor-conversation-texts" ? config.visitorConversationTexts
                                                                   : config.visitorPageSize;
            target = static_cast<int>(*count);
        } else if (flag == "--upload-quota" || flag == "--visitor-upload-quota") {
            // The bound is 2^30 MiB, which becomes 2^50 bytes and stays well inside 64 bits. A
            // value of 2048 is stored as 2147483648.
            auto mebibytes = parseInteger(value, 1, 1024LL * 1024 * 1024);
            if (!mebibytes) {
                return fail("invalid upload quota: " + std::string(value));
            }
            (flag == "--upload-quota" ? config.uploadQuotaBytes : config.visitorUploadQuotaBytes) =
                *mebibytes * 1024 * 1024;
        } else if (value.empty()) {
            // Only the text flags get this far; for the numeric ones parseInteger has already
            // refused an empty value.
            return fail("empty value for " + std::string(flag));
        } else if (flag == "--host") {
            config.host = value;
        } else if (flag == "--db") {
            config.databasePath = value;
        } else {
            config.domain = value;
        }
    }
    // An empty path can only mean that --db was not given, since an empty value is refused above.
    // The early returns for help and errors skip this step.
    if (config.databasePath.empty()) {
        config.databasePath = defaultDatabasePath();
    }
    return result;
}

} // namespace tav::devnode
