#pragma once

namespace tav {

// The desktop's own short alert sound. Does nothing where there is no desktop application.
void playPlatformAlertSound();

} // namespace tav
