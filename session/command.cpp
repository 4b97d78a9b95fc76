/*
 * Adds stricter rules and the program's own wording around CLI11. refuseRepeatedOptions has to run
 * before parsing, since it makes CLI11 raise an error for a repeated option, and usageErrorOf
 * later recognises that error by its text. refuseOptionsWithoutValues looks at the raw words
 * instead of the parsed result.
 */
#include "session/command.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <sstream>

#include "session/output.h"

namespace kalvex {

void refuseRepeatedOptions(CLI::App& command) {
  for (CLI::Option* option : command.get_options()) option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

void refuseOptionsWithoutValues(const CLI::App& command, const std::vector<std::string>& words) {
  auto optionNamed = [&command](const std::string& word) -> const CLI::Option* {
    // Cut at the equals sign, so that --name=value is looked up as --name; without one, find gives
    // npos and the whole word is kept.
    const std::string name = word.substr(0, word.find('='));
    for (const CLI::Option* option : command.get_options()) {
      if (!option->get_lnames().empty() || !option->get_snames().empty()) {
        if (option->check_name(name)) return option;
      }
    }
    return nullptr;
  };
  // Stops before the last word, which has no word after it to judge.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const CLI::Option* option = optionNamed(words[i]);
    if (option == nullptr || option->get_items_expected_min() == 0 || words[i].find('=') != std::string::npos) continue;
    if (optionNamed(words[i + 1]) != nullptr) {
      throw UsageError{words[i] + " has no value: the word after it, " + quoteArgument(words[i + 1]) +
                       ", is an option (see " + command.get_parent()->get_name() + " " + command.get_name() + " --help)"};
    }
    ++i;  // its value
  }
}

int printHelpOrVersion(CLI::App& app, const CLI::Success& request) {
  // Made into a string first, so that a failed write is seen with the system's reason.
  std::ostringstream out, err;
  const int status = app.exit(request, out, err);
  const char* what = dynamic_cast<const CLI::CallForVersion*>(&request) != nullptr ? "the version" : "the help";
  const std::string text = out.str();
  writeOutput(text.data(), text.size(), what);
  flushOutput(what);
  std::cerr << err.str();
  return status;
}

UsageError usageErrorOf(const CLI::ParseError& error, const std::string& helpCommand) {
  // An option given twice (refuseRepeatedOptions), as people say it, not as CLI11 does.
  const std::string text = error.what();
  // This is CLI11's wording; a count of 3 after it becomes "was given 3 times". An error whose
  // text does not hold this phrase falls through to the plain form at the end.
  const std::string repeated = ": At Most 1 required but received ";
  if (const std::size_t at = text.find(repeated); at != std::string::npos) {
    const std::string times = text.substr(at + repeated.size());
    const std::string given = times == "2" ? "twice" : oneShortLine(times) + " times";
    return UsageError{oneShortLine(text.substr(0, at)) + " was given " + given + "; give it once (see " + helpCommand +
                      ")"};
  }
  return UsageError{oneShortLine(text) + " (see " + helpCommand + ")"};
}

}  // namespace kalvex
