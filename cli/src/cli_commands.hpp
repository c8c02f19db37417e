#pragma once

#include "cli_options.hpp"

#include <QCoroTask>

namespace tav::cli {

class Console;
class SecretInput;

// CliError (usage) for an unknown command or a wrong number of arguments.
void checkUsage(const Invocation& invocation);

// Runs the command of `invocation` over `supportDirectory` (already locked for this
// process). Gives the exit code; failures are reported on the console.
QCoro::Task<int> runCommand(Invocation invocation, QString supportDirectory, Console& console,
                            SecretInput& secrets);

} // namespace tav::cli
