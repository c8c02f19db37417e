#include "routes.hpp"

#include "json_io.hpp"
#include "node_config.hpp"
#include "node_context.hpp"
#include "router.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tav::devnode {

namespace {
// Endpoint families this node serves, announced so that clients and tests can tell.
const char* const kCapabilities[] = {"registration", "account"};
} // namespace

void addNodeRoutes(Router& router, NodeContext& context) {
    router.get("/v1/node", [&context](const httplib::Request&, httplib::Response& res) {
        nlohmann::ordered_json capabilities = nlohmann::ordered_json::array();
        for (const char* capability : kCapabilities) {
            capabilities.push_back(capability);
        }
        sendJson(res, 200,
                 nlohmann::ordered_json{{"node_id", context.nodeId},
                                        {"node_domain", context.config.domain},
                                        {"version", TAVELIN_DEVNODE_VERSION},
                                        {"capabilities", capabilities}});
    });
}

} // namespace tav::devnode
