// kalvex-bench: the combinatorics core and the benchmark engine, without a window.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <new>
#include <vector>

#include "cli/compare_command.h"
#include "cli/results_command.h"
#include "cli/run_command.h"
#include "cli/slice_commands.h"
#include "cli/sweep_command.h"
#include "platform/system.h"
#include "results/results_store.h"
#include "session/account/build_info.h"
#include "session/arguments.h"
#include "session/command.h"
#include "session/engine_run.h"
#include "session/export_file.h"
#include "session/output.h"

namespace {

using namespace kalvex;

// Registers the commands, checks the raw arguments, lets CLI11 parse them and runs the command
// that was parsed. The raw checks come before the parse so that their messages win over CLI11's.
int dispatch(int argc, char** argv) {
  CLI::App app{"kalvex-bench: exact counts, unranking, walks and benchmark runs over the r-element\n"
               "combinations of an n-element set.",
               "kalvex-bench"};
  app.set_version_flag("--version", versionText("kalvex-bench"));
  app.require_subcommand(1);
  app.fallthrough(false);
  std::vector<Command> commands = addSliceCommands(app);
  commands.push_back(addRunCommand(app));
  commands.push_back(addSweepCommand(app));
  commands.push_back(addResultsCommand(app));
  commands.push_back(addCompareCommand(app));
  // Registered like the others, so the name check below accepts it, although the list in the error
  // message leaves it out.
  commands.push_back(addCeilingWorkerCommand(app));

  // CLI11 would only say that a command is required.
  if (argc > 1 && argv[1][0] != '-' &&
      std::none_of(commands.begin(), commands.end(), [&](const Command& c) { return c.app->get_name() == argv[1]; })) {
    // A first argument that starts with '-' doesn't get here, which leaves --help and --version to
    // CLI11.
    throw UsageError{"there is no command " + quoteArgument(argv[1]) +
                     "; the commands are count, unrank, rank, walk, run, sweep, results and compare (see kalvex-bench --help)"};
  }
  for (const Command& command : commands) {
    if (argc > 1 && command.app->get_name() == argv[1]) {
      // argv + 2 skips the program and command names; argc > 1 keeps that start within the array's
      // end.
      refuseOptionsWithoutValues(*command.app, std::vector<std::string>(argv + 2, argv + argc));
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // Success derives from ParseError in CLI11, so it must be caught first or a request for help
    // would end as a usage error.
    return printHelpOrVersion(app, e);
  } catch (const CLI::ParseError& e) {
    // Points the user to the help of the command that was being parsed, or to the program's own
    // when none was reached.
    CLI::App* where = app.get_subcommands().empty() ? &app : app.get_subcommands().front();
    throw usageErrorOf(e, where == &app ? "kalvex-bench --help" : "kalvex-bench " + where->get_name() + " --help");
  }
  // Whatever the command, its output never goes into the store (`walk ... 1<> STORE`); a
  // command's own --results-db is checked where it opens that store.
  refuseOutputIntoStore(storePathOrNone(""));
  for (const Command& command : commands) {
    if (command.app->parsed()) return command.run();
  }
  // Not expected in practice, as require_subcommand(1) makes the parse throw when no command is
  // given.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return exitStatusOf("kalvex-bench", [argc, argv] {
      // The strings own the text that the pointers refer to, so they must outlive dispatch. It
      // gets the original argc, so there must be at least that many strings; the closing null
      // mirrors argv[argc].
      std::vector<std::string> arguments = commandLineArguments(argc, argv);
      std::vector<char*> pointers;
      for (std::string& a : arguments) pointers.push_back(a.data());
      pointers.push_back(nullptr);
      return dispatch(argc, pointers.data());
    });
  } catch (const RunFailure& e) {
    std::cerr << "kalvex-bench: " << e.text << '\n';
    return 1;
  } catch (const StoreFailure& e) {  // a store that opened but could not be read: damaged, or taken away
    std::cerr << "kalvex-bench: the results store could not be read (" << e.text
              << "); if it is damaged, move it aside and kalvex-bench starts a new one\n";
    return 1;
  } catch (const std::bad_alloc&) {
    std::cerr << "kalvex-bench: out of memory; try a smaller N or R\n";
    return 1;
  }
}
