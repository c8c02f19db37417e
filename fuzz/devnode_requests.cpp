// Request bodies sent to the development node. The node runs in this process on a loopback
// port; the first input byte picks a route that takes a body, the rest is the body, sent by
// a signed-in account (planned faults are left out: they answer 5xx on purpose). A 5xx answer (an
// unhandled failure) or a node that stops answering is a finding, as is any sanitizer report from
// the node's threads.

#include "auth.hpp"
#include "database.hpp"
#include "node_config.hpp"
#include "node_server.hpp"
#include "schema.hpp"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

using namespace tav::devnode;

namespace {

const std::string kAccount = "0x" + std::string(40, 'a');
const std::string kPeer = "0x" + std::string(40, 'b');
const std::string kDevice = "tav-macOS-aaaaaaaaaaaa";
// The client sends this raw token, while the sessions table gets only its hash, so both sides must
// use this one constant.
const std::string kToken = "fuzz-session-token";
// Must stay above kRoutes, which builds paths from it: globals in one file are initialised from
// top to bottom.
const std::string kRoom = "tavelin-" + std::string(48, 'c');

struct Route {
    const char* method;
    std::string path;
};

// The first input byte, modulo the table size, is the index here: with 28 routes, byte 30 picks
// entry 2, the bio route. Inserting or reordering entries makes saved inputs hit other routes, and
// a new size shifts the bytes that wrap around.
const Route kRoutes[] = {
    {"POST", "/v1/wallet/register"},
    {"PUT", "/v1/account/display-name"},
    {"PUT", "/v1/account/bio"},
    {"POST", "/v1/calls/rooms"},
    {"POST", "/v1/media/signals"},
    {"POST", "/v1/media/signals/sig-1/ack"},
    {"POST", "/v1/calls/media/" + kRoom + "/presence"},
    {"POST", "/v1/friend-requests"},
    {"POST", "/v1/friend-requests/req-1/decision"},
    {"POST", "/v1/groups"},
    {"POST", "/v1/groups/group-1/members/manage"},
    {"PATCH", "/v1/groups/group-1"},
    {"POST", "/v1/messages"},
    {"POST", "/v1/mailbox/item-1/ack"},
    {"POST", "/v1/support/messages"},
    {"POST", "/v1/uploads"},
    {"POST", "/v1/external-links"},
    {"POST", "/v1/external-chats/chat-1/messages"},
    {"POST", "/v1/external-chats/chat-1/calls"},
    {"POST", "/v1/external-chats/chat-1/calls/" + kRoom},
    {"POST", "/v1/visitor/links/link-1/conversations"},
    {"POST", "/v1/visitor/conversations/chat-1/messages"},
    {"POST", "/v1/visitor/conversations/chat-1/calls"},
    {"POST", "/v1/visitor/conversations/chat-1/calls/" + kRoom},
    {"POST", "/admin/clock/advance"},
    {"POST", "/admin/account"},
    {"POST", "/admin/app-version"},
    {"POST", "/admin/support/reply"},
};

// A signed-in account and a peer, written straight into the node's database.
void addAccounts(Database& db) {
    // ?1 fills both account_id and vorn_account, so the two are equal for these rows. Both
    // accounts get the same device id.
    for (const std::string& account : {kAccount, kPeer}) {
        db.prepare("INSERT INTO accounts (account_id, vorn_account, root_public_key, display_name, "
                   "created_at) VALUES (?1, ?1, ?2, ?3, 0)")
            .bind(1, account)
            .bindBlob(2, std::string(65, '\x04'))
            .bind(3, "fuzz")
            .run();
        db.prepare("INSERT INTO devices (account_id, device_id, registered_at) VALUES (?1, ?2, 0)")
            .bind(1, account)
            .bind(2, kDevice)
            .run();
    }
    // Only kAccount gets a session; the peer exists just as someone to address. The expiry of 2^50
    // is about 35,000 years even when counted in milliseconds, so the session outlasts the run.
    db.prepare("INSERT INTO sessions (token_hash, account_id, device_id, created_at, expires_at) "
               "VALUES (?1, ?2, ?3, 0, ?4)")
        .bind(1, hashSessionToken(kToken))
        .bind(2, kAccount)
        .bind(3, kDevice)
        .bind(4, std::int64_t{1} << 50)
        .run();
}

// The server is built on *db and the thread runs the server, so each member relies on the ones
// above it.
struct RunningNode {
    std::string directory;
    std::unique_ptr<Database> db;
    std::unique_ptr<NodeServer> server;
    std::thread thread;
    int port = 0;
};

// Starts the node on the first call and returns the same one afterwards. It is never deleted,
// because its thread runs until the process ends. The database therefore keeps its rows from one
// input to the next, and a finding may depend on inputs sent before it.
RunningNode& node() {
    static RunningNode* running = [] {
        auto* n = new RunningNode;
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/tavelin-fuzz-node-XXXXXX";
        n->directory = ::mkdtemp(pattern);
        n->db = std::make_unique<Database>(n->directory + "/node.sqlite3");
        // The tables must exist before the accounts go in, and both steps finish before the server
        // thread starts using the database.
        migrateSchema(*n->db);
        addAccounts(*n->db);
        NodeConfig config;
        config.port = 0;
        config.databasePath = n->directory + "/node.sqlite3";
        config.admin = true;
        n->server = std::make_unique<NodeServer>(config, *n->db);
        // Port 0 lets the system choose a free port, which bind() returns. Binding here, before
        // the thread starts, means the number is known by the time the client is built.
        n->port = n->server->bind();
        n->thread = std::thread([n] { n->server->run(); });
        return n;
    }();
    return *running;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // One client serves every input, so its connection can be reused. Its first construction is
    // also what starts the node, through node().
    static httplib::Client client("127.0.0.1", node().port);
    client.set_keep_alive(true);
    // A handler that hangs for 10 seconds gives an empty result, which the check below turns into
    // an abort.
    client.set_read_timeout(10, 0);
    client.set_bearer_token_auth(kToken);

    const Route& route = kRoutes[data[0] % std::size(kRoutes)];
    // An input of one byte sends an empty body.
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string method = route.method;
    // Whatever is neither POST nor PUT goes out as PATCH, so a route with another method needs its
    // own branch here.
    const httplib::Result result =
        method == "POST"  ? client.Post(route.path, body, "application/json")
        : method == "PUT" ? client.Put(route.path, body, "application/json")
                          : client.Patch(route.path, body, "application/json");

    if (!result) {
        std::fprintf(stderr, "the node did not answer %s %s\n", route.method, route.path.c_str());
        std::abort();
    }
    // A 4xx answer is the normal fate of a malformed body and passes without a report.
    if (result->status >= 500) {
        std::fprintf(stderr, "the node failed with %d on %s %s\n", result->status, route.method,
                     route.path.c_str());
        std::abort();
    }
    return 0;
}
