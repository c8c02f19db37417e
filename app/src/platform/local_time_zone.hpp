#pragma once

namespace tav {

// Local times are shown in every list row, so the C library converts to local time often.
// Without TZ in the environment it looks at /etc/localtime again on every conversion (a file
// status call each time, most of the cost of building a long list); with TZ naming that file
// it reads it once. Call at the very start of main, before any thread starts. A change of the
// system's time zone is then seen at the next start.
void pinLocalTimeZone();

} // namespace tav
