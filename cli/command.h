#pragma once

// A sub-command of kalvex-bench's programs: its options, added to the app by its own file, and
// what it does once the command line is parsed.
#include <functional>
#include <string>

#include "cli/arguments.h"

namespace CLI {
class App;
class ParseError;
}

namespace kalvex {

struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;
};

// Every option of the command refuses to be given twice: "-t 4 -t 8" is an error, not 8.
void refuseRepeatedOptions(CLI::App& command);

// CLI11's refusal as one short line, with the help to read ("kalvex-bench run --help").
UsageError usageErrorOf(const CLI::ParseError& error, const std::string& helpCommand);

}  // namespace kalvex
