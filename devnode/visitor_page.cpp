// The web chat page a share link opens: "/" + the link's account handle. Everything the
// visitor sees and writes is sealed in the page; the node serves the page and its scripts
// and keeps the ciphertext.

#include "routes.hpp"

#include "conference_page.hpp"
#include "router.hpp"

#include <httplib.h>

#include <string>
#include <string_view>

namespace tav::devnode {

namespace assets {
extern const std::string_view kVisitorChatHtml;
extern const std::string_view kVisitorChatJs;
extern const std::string_view kSecp256k1BundleJs;
} // namespace assets

namespace {

void sendAsset(httplib::Response& res, std::string_view body, const char* contentType,
               const char* policy) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Content-Type-Options", "nosniff");
    if (policy) {
        res.set_header("Content-Security-Policy", policy);
    }
    res.set_content(std::string(body), contentType);
}

} // namespace

void addVisitorPageRoutes(Router& router, NodeContext&) {
    // Handles are the account address and 8 hexadecimal digits; the page itself asks the
    // node whether the link is enabled, so a stale link shows its reason in the page.
    router.get(R"(/(0x[0-9a-fA-F]{40}-[0-9a-f]{8}))",
               [](const httplib::Request&, httplib::Response& res) {
                   sendAsset(res, assets::kVisitorChatHtml, "text/html; charset=utf-8",
                             "default-src 'none'; script-src 'self'; connect-src 'self'; "
                             "style-src 'unsafe-inline'; img-src 'self' blob:; "
                             "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
               });
    router.get("/visitor-assets/visitor_chat.js", [](const httplib::Request&,
                                                     httplib::Response& res) {
        sendAsset(res, assets::kVisitorChatJs, "application/javascript; charset=utf-8", nullptr);
    });
    // The visitor joins a call's room with the conference page's own script.
    router.get("/visitor-assets/conference_call.js", [](const httplib::Request&,
                                                        httplib::Response& res) {
        sendAsset(res, conferencePageScript(), "application/javascript; charset=utf-8", nullptr);
    });
    router.get("/visitor-assets/secp256k1.bundle.js",
               [](const httplib::Request&, httplib::Response& res) {
                   sendAsset(res, assets::kSecp256k1BundleJs,
                             "application/javascript; charset=utf-8", nullptr);
               });
}

} // namespace tav::devnode
