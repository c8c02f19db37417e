/*
 * Builds the default conference page: its arguments are packed into one config for a new web view,
 * which is handed the parent and the address of the controller, not a copy.
 */
#include "screens/calls/desktop_live_call_dialog.hpp"
#include "screens/calls/jitsi_media_view.hpp"

namespace tav {

ConferencePageFactory defaultConferencePage() {
    return [](QWidget* parent, const QUrl& url, const QString& authorization,
              JitsiMediaController& controller,
              std::function<void(const JitsiMediaEvent&)> onEvent) -> QWidget* {
        JitsiMediaView::Config config;
        config.url = url;
        config.authorization = authorization;
        config.controller = &controller;
        config.onEvent = std::move(onEvent);
        return new JitsiMediaView(std::move(config), parent);
    };
}

} // namespace tav
