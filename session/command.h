#pragma once

// A sub-command of kalvex-bench's programs: its options, added to the app by its own file, and
// what it does once the command line is parsed.
#include <functional>
#include <string>
#include <vector>

#include "session/arguments.h"

namespace CLI {
class App;
class ParseError;
class Success;
}

namespace kalvex {

struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;
};

// Every option of the command refuses to be given twice: "-t 4 -t 8" is an error, not 8.
void refuseRepeatedOptions(CLI::App& command);

// Refuses, before parsing, an option whose value is another of the command's options
// ("-r -n 5": -r has no value), naming the option that lacks it; CLI11 would take "-n" as the
// value and then miss -n. A value that only looks like an option ("-r -1") passes, for the
// number's own check. `words` are the command line's words after the command's name.
void refuseOptionsWithoutValues(const CLI::App& command, const std::vector<std::string>& words);

// Prints the help or the version that --help or --version asked for and returns 0, or raises
// OutputFailure when standard output did not take it (a full disk, a closed stream).
int printHelpOrVersion(CLI::App& app, const CLI::Success& request);

// CLI11's refusal as one short line, with the help to read ("kalvex-bench run --help").
UsageError usageErrorOf(const CLI::ParseError& error, const std::string& helpCommand);

}  // namespace kalvex
