/*
 * Adapts CLI11 to this program. refuseRepeatedOptions reaches only options already added, so it
 * has to be called after the last one.
 */
#include "cli/command.h"

#include <CLI/CLI.hpp>

namespace kalvex {

void refuseRepeatedOptions(CLI::App& command) {
  for (CLI::Option* option : command.get_options()) option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

UsageError usageErrorOf(const CLI::ParseError& error, const std::string& helpCommand) {
  return UsageError{oneShortLine(error.what()) + " (see " + helpCommand + ")"};
}

}  // namespace kalvex
