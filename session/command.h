#pragma once

// A sub-command of kalvex-bench's programs: its options, added to the app by its own file, and
// what it does once the command line is parsed.
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "session/arguments.h"
#include "session/output.h"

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

// Runs `body` and returns its exit status; a failure that it raises is said on stderr as
// "PROGRAM: text" (a usage error only where `saysUsageErrors`: one process of a job speaks for
// all) and gives its status: 2 for a usage error, 1 for output that could not be written.
// Anything else it raises passes through.
template <class Body>
int exitStatusOf(const char* program, Body&& body, bool saysUsageErrors = true) {
  try {
    return body();
  } catch (const UsageError& e) {
    if (saysUsageErrors) std::cerr << program << ": " << e.text << '\n';
    return 2;
  } catch (const OutputFailure& e) {
    std::cerr << program << ": " << e.text << '\n';
    return 1;
  }
}

}  // namespace kalvex
