#pragma once

// The route families of the node. Each adds its endpoints to the router.

namespace tav::devnode {

class Router;
struct NodeContext;

void addNodeRoutes(Router& router, NodeContext& context);
void addAccountRoutes(Router& router, NodeContext& context);
// Only called when the node runs with --admin.
void addAdminRoutes(Router& router, NodeContext& context);

} // namespace tav::devnode
