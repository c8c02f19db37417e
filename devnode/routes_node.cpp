/*
 * Registers two read-only endpoints on the router, and neither asks for a session. One describes
 * the node itself from its context, its configuration and the request; the other turns a stored
 * announcement into an answer with a fixed set of fields. The handlers keep a reference to the
 * context, so it has to outlive the router.
 */
#include "routes.hpp"

#include "call_rooms.hpp"
#include "database.hpp"
#include "json_io.hpp"
#include "node_config.hpp"
#include "node_context.hpp"
#include "node_meta.hpp"
#include "router.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tav::devnode {

namespace {
// Endpoint families this node serves, announced so that clients and tests can tell.
const char* const kCapabilities[] = {"registration", "account",       "app-version",   "mailbox",
                                     "uploads",      "support",       "contacts",      "groups",
                                     "calls",        "media-signals", "external-chats"};
} // namespace

void addNodeRoutes(Router& router, NodeContext& context) {
    router.get("/v1/node", [&context](const httplib::Request& req, httplib::Response& res) {
        nlohmann::ordered_json capabilities = nlohmann::ordered_json::array();
        for (const char* capability : kCapabilities) {
            capabilities.push_back(capability);
        }
        sendJson(res, 200,
                 nlohmann::ordered_json{{"node_id", context.nodeId},
                                        {"node_domain", context.config.domain},
                                        {"version", TAVELIN_DEVNODE_VERSION},
                                        {"jitsi_url", conferenceServiceUrl(req)},
                                        {"capabilities", capabilities}});
    });

    // The client version the node announces; all null until an operator sets one.
    router.get("/v1/app-version", [&context](const httplib::Request&, httplib::Response& res) {
        // These keys are also the filter for the loop below: a stored key that is not listed here
        // never reaches a client.
        nlohmann::ordered_json info{
            {"version", nullptr}, {"release_notes", nullptr}, {"download_url", nullptr}};
        if (auto stored = readNodeMeta(context.db, kAppUpdateKey)) {
            // With exceptions turned off, malformed stored text gives a discarded value that is
            // not an object, so the answer stays all null instead of failing.
            const auto announced = nlohmann::json::parse(*stored, nullptr, false);
            for (auto& [key, value] : info.items()) {
                // The key must be known to exist before a const object is indexed. Stored
                // {"version": "1.2", "download_url": 5} gives version "1.2" and leaves the other
                // two null.
                if (announced.is_object() && announced.contains(key) &&
                    announced[key].is_string()) {
                    value = announced[key];
                }
            }
        }
        sendJson(res, 200, info);
    });
}

} // namespace tav::devnode
