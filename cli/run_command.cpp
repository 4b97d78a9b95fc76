/*
 * Times one benchmark run and carries its result through printing, the optional Google Benchmark
 * export, the optional verification and the store. The document returned by printRun is the common
 * source: the export parses it again and the store keeps that same text. Option and path checks
 * come before the engine starts, so a long run isn't wasted on a bad argument.
 */
#include "cli/run_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <memory>

#include "cli/gbench_export.h"
#include "platform/system.h"
#include "results/result_document.h"
#include "session/engine_run.h"
#include "session/export_file.h"
#include "session/output.h"
#include "session/run_session.h"
#include "text/quoting.h"

namespace kalvex {

namespace {

int runCommand(const RunArgs& args, const std::string& gbenchFile) {
  checkKeepOptions(args.store);
  const PreparedRun run = prepareRun(args);
  if (!gbenchFile.empty()) checkExportPath("--gbench", gbenchFile, args.store.resultsDb);  // before the run
  const RunInputs& inputs = run.inputs;
  const std::string startTime = utcNow();
  ProgressLine progress;
  // "repetition k of K, 3.1 s elapsed" once a run takes a second; nothing with --json.
  auto tick = [&](const char* what, std::uint32_t count) -> std::function<void(std::uint32_t)> {
    // An empty function means no progress reports. Otherwise the callback holds progress by
    // reference and copies what and count, which are gone once tick returns. k counts from 0, so k
    // = 2 of 10 shows as "repetition 3 of 10".
    if (args.json) return nullptr;
    return [&progress, what, count](std::uint32_t k) {
      if (progress.elapsed() >= 1.0) {
        progress.draw(std::string(what) + " " + std::to_string(k + 1) + " of " + std::to_string(count) + ", " +
                      secondsText(progress.elapsed()) + " elapsed");
      }
    };
  };
  // The warm-up's timings are discarded; it has to run before the measured repetitions to be of
  // use.
  if (run.warmup != 0) runEngine(run.request(run.warmup), tick("warm-up repetition", run.warmup));
  const RunRequest request = runEngine(run.request(inputs.times), tick("repetition", inputs.times));
  // Removes the progress line before the results are printed.
  progress.clear();
  const std::string document = printRun(args, request, run, startTime);
  std::string reason;  // why the export could not be written: the command's failure
  if (!gbenchFile.empty()) {
    try {
      reason = writeExport(gbenchFile, gbenchJson(readResultDocument(document), localHostName()));
    } catch (const DocumentFault& e) {  // a document of our own that our schema refuses: a fault of ours
      reason = e.text;
    }
    // A failed export doesn't end the command: verification and keeping still follow, and the
    // status becomes 1.
    if (!reason.empty()) std::cerr << "kalvex-bench: could not write " << quoteArgument(gbenchFile) << " (" << reason << ")\n";
  }
  int code = reason.empty() ? 0 : 1;
  if (args.verify) {
    // A dynamic schedule's chunks are the slices it walks.
    const std::uint32_t slices =
        run.mode.dynamicChunks == 0 ? inputs.threads : run.mode.dynamicChunks * inputs.threads;
    // With 4 chunks per thread and 8 threads, 32 slices are verified; a static schedule gives one
    // slice per thread, so 8.
    const VerifyReport report = verifyRun(inputs.n, inputs.r, slices, run.mode.kernel, inputs.threads);
    // The larger status wins, so a successful verification can't hide a failed export.
    code = std::max(code, reportVerification(args, report, slices, "kalvex-bench"));
  }
  // With --json these messages go to standard error, leaving the document alone on standard
  // output.
  keepResult(args.store, document, args.json ? std::cerr : std::cout, "kalvex-bench");
  if (!args.json) flushOutput("the comparison with the last run");
  return code;
}

}  // namespace

Command addRunCommand(CLI::App& app) {
  auto args = std::make_shared<RunArgs>();
  auto gbench = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand("run", "time a whole benchmark run, as the dialog does, and print its results");
  addRunOptions(*command, *args);
  // An empty name is refused here because runCommand takes an empty string to mean that the option
  // wasn't given.
  command->add_option("--gbench", *gbench, "also write the run as Google Benchmark's JSON (for its compare.py)")
      ->check(CLI::Validator([](std::string& v) { return v.empty() ? std::string("needs a file name") : std::string(); },
                             "FILE"));
  addKeepOptions(*command, args->store);
  refuseRepeatedOptions(*command);
  return {command, [args, gbench] { return runCommand(*args, *gbench); }};
}

}  // namespace kalvex
