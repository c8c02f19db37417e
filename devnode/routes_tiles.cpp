// Map tiles for local runs and tests: GET /tiles/{z}/{x}/{y}.png, without a session, like a
// public tile server. Unknown tiles are 404.

#include "routes.hpp"

#include "api_error.hpp"
#include "router.hpp"
#include "test_tiles.hpp"

#include <httplib.h>

namespace tav::devnode {

void addTileRoutes(Router& router, NodeContext&) {
    router.get(R"(/tiles/([0-9]{1,2})/([0-9]{1,7})/([0-9]{1,7})\.png)",
               [](const httplib::Request& req, httplib::Response& res) {
                   const auto png = testTilePng(std::stoi(req.matches[1].str()),
                                                std::stoll(req.matches[2].str()),
                                                std::stoll(req.matches[3].str()));
                   if (!png) {
                       throw ApiError(404, messages::kNotFound);
                   }
                   res.set_header("Cache-Control", "public, max-age=86400");
                   res.set_content(*png, "image/png");
               });
}

} // namespace tav::devnode
