// The assistant conversation and the web visitor conversations.

#include "features/home/home_view_model.hpp"

namespace tav {

QCoro::Task<void> HomeViewModel::refreshSupportMessages(bool notify) {
    // NOT BUILT YET: fetching the assistant conversation from the node comes with the
    // assistant work. Until then the conversation is the stored one.
    co_return;
}

QCoro::Task<void> HomeViewModel::refreshExternalData() {
    // NOT BUILT YET: share links and visitor conversations come with the visitor work.
    co_return;
}

QCoro::Task<void> HomeViewModel::refreshExternalConversations(bool quiet) {
    // NOT BUILT YET: see refreshExternalData.
    co_return;
}

QCoro::Task<void> HomeViewModel::refreshActiveExternalCall() {
    // NOT BUILT YET: visitor calls come with the visitor call work.
    co_return;
}

} // namespace tav
