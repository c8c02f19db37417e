#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tav::devnode {

struct NodeConfig {
    std::string host = "127.0.0.1";
    int port = TAVELIN_DEVNODE_DEFAULT_PORT;
    std::string databasePath;
    std::string domain = "localhost";
    bool admin = false;
    std::int64_t sessionTtlSeconds = 30LL * 24 * 60 * 60;
    // Captchas one client address may take per minute (a bucket that refills at this rate).
    int captchasPerMinute = 300;
    // Unacknowledged mailbox items one account may keep waiting for one device of another.
    int mailboxItemsPerSender = 1000;
    // Unacknowledged media signals one account may keep waiting for one device of another.
    int mediaSignalsPerSender = 200;
    // Accounts (or the visitor) that may be present at once in the conference of a group call;
    // one-to-one and visitor rooms take two.
    int groupCallParticipants = 8;
    // Bytes of uploads one account may keep on the node.
    std::int64_t uploadQuotaBytes = 2048LL * 1024 * 1024;
    // Web visitors (see routes_visitors.cpp): conversations one client address may open through
    // one link per hour; texts (and calls) one visitor conversation may post per minute; texts
    // a conversation keeps (the oldest go); messages or conversations in one listing; bytes of
    // visitor uploads one link may keep.
    int visitorConversationsPerHour = 10;
    int visitorTextsPerMinute = 30;
    int visitorConversationTexts = 1000;
    int visitorPageSize = 100;
    std::int64_t visitorUploadQuotaBytes = 256LL * 1024 * 1024;
};

struct CommandLine {
    enum class Action { Run, ShowHelp, UsageError };
    Action action = Action::Run;
    NodeConfig config;
    std::string error; // set with UsageError
};

// Reads the flags; a database path left out becomes defaultDatabasePath().
CommandLine parseCommandLine(int argc, const char* const* argv);
std::string usageText(const std::string& program);
// $XDG_DATA_HOME/tavelin-devnode/devnode.sqlite3, else ~/.local/share/tavelin-devnode/...
std::string defaultDatabasePath();

} // namespace tav::devnode
