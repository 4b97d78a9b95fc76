/*
 * Turns facts about a run into warnings, each a kind for programs and an English sentence for
 * people. The functions that build one kind apply no threshold: they word what they are given, so
 * the decision that a warning is due belongs to the caller, as in runWarnings. warningCode holds
 * the only mapping from kind to code; writeWarnings uses it on the way out and warningKindOf
 * searches it on the way back, so the two directions cannot drift apart. Nothing here keeps state
 * between calls.
 */
#include "results/warnings.h"

#include "results/significance.h"
#include "text/number_text.h"

namespace kalvex {

namespace {

// "1 processor", "15 processors".
std::string processorsText(double processors) {
  return formatNumber("%.0f", processors) + (processors == 1 ? " processor" : " processors");
}

std::string threadsText(std::uint32_t threads) {
  return std::to_string(threads) + (threads == 1 ? " thread" : " threads");
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a new kind
// without a code. The empty string after it is reached only by a value outside the enumerators.
const char* warningCode(WarningKind kind) {
  switch (kind) {
    case WarningKind::oversubscribed: return "oversubscribed";
    case WarningKind::cpuQuota: return "cpu-quota";
    case WarningKind::busyMachine: return "busy-machine";
    case WarningKind::frequencyPolicy: return "frequency-policy";
    case WarningKind::unoptimisedBuild: return "unoptimised-build";
    case WarningKind::steal: return "steal";
    case WarningKind::processBinding: return "process-binding";
    case WarningKind::fewRepetitions: return "few-repetitions";
    case WarningKind::hostOversubscribed: return "host-oversubscribed";
  }
  return "";
}

std::optional<WarningKind> warningKindOf(const std::string& code) {
  // Searches kWarningKinds instead of keeping a second table, so a kind missing from that array
  // would have a code that is never recognised. The match is exact and case-sensitive: "steal"
  // gives its kind, "Steal" gives nullopt.
  for (WarningKind kind : kWarningKinds) {
    if (code == warningCode(kind)) return kind;
  }
  return std::nullopt;
}

Warning oversubscribedWarning(std::uint32_t threads, std::uint32_t processors) {
  return {WarningKind::oversubscribed,
          threadsText(threads) + " on " + processorsText(processors) +
              " this process may use: threads wait for a processor, and the times include the waiting"};
}

Warning cpuQuotaWarning(std::uint32_t threads, double quota) {
  return {WarningKind::cpuQuota, threadsText(threads) + " under a CPU quota of " + formatNumber("%.3g", quota) +
                                     " processors: the system holds threads back, and the times include it"};
}

Warning busyMachineWarning(std::optional<double> loadAverage1m, std::uint32_t otherTasks, double processors) {
  std::string text = "the machine was busy at the start (";
  // An unknown load average drops its whole clause, while the task count is always given. With
  // 3.1, 0 and 8 the bracket reads "load average 3.10 over a minute, 0 other tasks runnable, on 8
  // processors".
  if (loadAverage1m) text += "load average " + formatNumber("%.2f", *loadAverage1m) + " over a minute, ";
  text += std::to_string(otherTasks) + (otherTasks == 1 ? " other task" : " other tasks") + " runnable, on " +
          processorsText(processors) + "): its other work may slow the run";
  return {WarningKind::busyMachine, text};
}

Warning frequencyPolicyWarning(const std::string& governor) {
  return {WarningKind::frequencyPolicy,
          "the frequency policy is \"" + governor + "\", not \"performance\": the processors' speed may change during the run"};
}

Warning unoptimisedBuildWarning(const std::string& buildType) {
  return {WarningKind::unoptimisedBuild,
          "this is a " + (buildType.empty() ? std::string("non-optimised") : buildType) +
              " build, not an optimised one: its times are not those of a release build"};
}

Warning stealWarning(double share) {
  // The share is a fraction of 1, scaled here: 0.031 becomes "3.1%".
  return {WarningKind::steal, "the hypervisor took " + formatNumber("%.1f%%", share * 100) +
                                  " of the machine's time during the repetitions (steal): other machines ran on its processors"};
}

Warning processBindingWarning(std::uint32_t process, const std::string& host, std::uint32_t processors,
                              std::uint32_t threads) {
  // The thread count appears twice: as what the process needs, and as the PE value that makes
  // mpirun give each process that many processors.
  return {WarningKind::processBinding,
          "process " + std::to_string(process) + " on " + host + " may run on only " + std::to_string(processors) +
              " processor" + (processors == 1 ? "" : "s") + " for its " + std::to_string(threads) +
              " threads; start mpirun with --bind-to none, or --map-by slot:PE=" + std::to_string(threads)};
}

Warning hostOversubscribedWarning(const std::string& host, std::uint64_t threads, std::uint32_t processes,
                                  std::uint32_t processors) {
  return {WarningKind::hostOversubscribed,
          host + " runs " + std::to_string(threads) + " worker threads in " + std::to_string(processes) + " process" +
              (processes == 1 ? "" : "es") + " on " + std::to_string(processors) + " processor" +
              (processors == 1 ? "" : "s") + ": they take turns, and every repetition waits for the slowest; start "
              "fewer processes or threads there"};
}

Warning fewRepetitionsWarning(const std::string& configuration, const std::string& source, std::size_t repetitions) {
  // The limit in the sentence and in the suggested -k both come from kFewRepetitions, so changing
  // that constant keeps the advice consistent.
  return {WarningKind::fewRepetitions,
          configuration + ": " + source + " has only " + std::to_string(repetitions) + " repetition" +
              (repetitions == 1 ? "" : "s") + "; fewer than " + std::to_string(kFewRepetitions) +
              " can hardly show a change (use -k " + std::to_string(kFewRepetitions) + " or more)"};
}

// Takes the warning by value, so the caller's copy keeps its text. The kind stays the same and
// with it the code in the JSON; a second call would put another prefix in front of the first.
Warning ofProcess(Warning warning, std::uint32_t process, const std::string& host) {
  warning.text = "process " + std::to_string(process) + " on " + host + ": " + warning.text;
  return warning;
}

void writeWarnings(JsonWriter& json, const std::vector<Warning>& warnings) {
  // The member is written even with no warnings, as an empty array, so a reader can rely on the
  // key. The caller must have an object open.
  json.key("warnings").beginArray();
  for (const Warning& w : warnings) json.beginObject().field("code", warningCode(w.kind)).field("text", w.text).endObject();
  json.endArray();
}

}  // namespace kalvex
