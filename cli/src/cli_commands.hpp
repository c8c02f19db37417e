#pragma once

#include "cli_options.hpp"

#include <QCoroTask>

namespace tav::cli {

class Console;
class SecretInput;

// Runs the command of `invocation` over `supportDirectory` (already locked for this
// process). Gives the exit code; failures are reported on the console.
QCoro::Task<int> runCommand(Invocation invocation, QString supportDirectory, Console& console,
                            SecretInput& secrets);

} // namespace tav::cli
