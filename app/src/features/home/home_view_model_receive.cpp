// The mailbox: receiving direct and group messages.

#include "features/home/home_view_model.hpp"

namespace tav {

QCoro::Task<void> HomeViewModel::refreshDirectMessages(bool notify) {
    // NOT BUILT YET: reading, opening and merging the mailbox comes with the receive work.
    // Until then a poll reads nothing and changes nothing.
    co_return;
}

} // namespace tav
