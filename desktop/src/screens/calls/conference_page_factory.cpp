#include "screens/calls/desktop_live_call_dialog.hpp"

namespace tav {

// LEAD: the web view of the conference page plugs in here once it exists on this branch;
// until then room-based calls show no page (and cannot connect).
ConferencePageFactory defaultConferencePage() {
    return {};
}

} // namespace tav
