#pragma once

// The route families of the node. Each adds its endpoints to the router.

namespace tav::devnode {

class Router;
struct NodeContext;

void addNodeRoutes(Router& router, NodeContext& context);
void addAccountRoutes(Router& router, NodeContext& context);
void addMailboxRoutes(Router& router, NodeContext& context);
void addUploadRoutes(Router& router, NodeContext& context);
void addSupportRoutes(Router& router, NodeContext& context);
void addContactRoutes(Router& router, NodeContext& context);
void addGroupRoutes(Router& router, NodeContext& context);
void addCallRoutes(Router& router, NodeContext& context);
void addVisitorRoutes(Router& router, NodeContext& context);
// The web chat page that share links open, with its scripts.
void addVisitorPageRoutes(Router& router, NodeContext& context);
// Generated map tiles (no session needed).
void addTileRoutes(Router& router, NodeContext& context);
// Only called when the node runs with --admin.
void addAdminRoutes(Router& router, NodeContext& context);

} // namespace tav::devnode
