// The group list and group operations.

#include "features/home/home_view_model.hpp"

namespace tav {

QCoro::Task<void> HomeViewModel::refreshGroups(bool notify) {
    // NOT BUILT YET: the periodic group refresh comes with the group work. Until then the
    // group list is the one synchronised at connect.
    co_return;
}

} // namespace tav
