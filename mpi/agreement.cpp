/*
 * Lets process 0 decide for the whole job whether it goes on. Each process packs its standing into
 * a text block of fixed size, and a gather brings the blocks to process 0 in rank order. Process 0
 * parses them, looks first for a fingerprint unlike its own and only then for refusals, and prints
 * the reasons to stderr. A broadcast then hands the same verdict to each process, so the gather
 * and the broadcast must be entered by all of them, in the same order.
 */
#include "mpi/agreement.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <vector>

#include "session/account/build_info.h"

namespace kalvex {

// Everything the processes of a job exchange, and the documents process 0 writes, by name and
// version: a build that changes any of them changes this text, and so its fingerprint. Read at
// run time, byte by byte, so that the fingerprint is of the text the binary holds.
extern const char kWireLayout[];
const char kWireLayout[] =
    "kalvex-bench-mpi wire 2: greeting(1024 bytes: kalvex-greeting 1, fingerprint, version, host, threads, "
    "processors, code, text); verdict(bcast int); workers(exscan+allreduce u64 threads); host(split shared, "
    "allreduce u64 combinations repetitions threads, bor u64x64 processors, exscan u64 threads); "
    "repetition(barrier, run, barrier, barrier); report(host, processors, threads, firstSlice, first, last, "
    "repetitionsNs...); account(json members); warnings(code tab text); verify(bcast f64 bound; combinations, "
    "elementSum, slicesChecked, mismatches); documents(mpi-run 4, mpi-slices 2)";

namespace {

// Both ends of the gather use this count, so a build that sent another size would break the
// exchange before any fingerprint could be compared.
constexpr std::size_t kGreetingBytes = 1024;
constexpr const char* kGreetingFormat = "kalvex-greeting 1";

std::string fingerprintOf(const char* text) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const volatile char* c = text; *c != '\0'; ++c) {
    hash ^= static_cast<unsigned char>(*c);
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016" PRIx64, hash);
  return hex;
}

// A newline ends a field in the greeting, so one inside a value would cut it short and could start
// a false field.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// The free text comes last, so that a cut shortens it before the fields that the decision rests
// on. With a head of 200 bytes the room is 1023 - 200 = 823, and a text of 900 bytes becomes its
// first 820 and three dots. The block is then padded with zeros to its full size, which leaves at
// least one zero at the end.
std::string greetingOf(const Standing& mine) {
  const BuildInfo build = buildInfo();
  std::string head = std::string(kGreetingFormat) + "\nfingerprint " + wireFingerprint() + "\nversion " +
                     oneLine(build.kalvexVersion + ", " + build.compiler + " " + build.buildType) + "\nhost " +
                     oneLine(hostName()) + "\nthreads " + std::to_string(mine.threads) + "\nprocessors " +
                     std::to_string(mine.processors) + "\ncode " + std::to_string(mine.code) + "\ntext ";
  std::string text = oneLine(mine.text);
  const std::size_t room = kGreetingBytes - 1 - std::min(head.size(), kGreetingBytes - 1);
  if (text.size() > room) text = text.substr(0, room >= 3 ? room - 3 : 0) + "...";
  std::string greeting = (head + text).substr(0, kGreetingBytes - 1);
  greeting.resize(kGreetingBytes, '\0');
  return greeting;
}

struct Greeting {
  bool readable = false;
  std::map<std::string, std::string> fields;
  // A missing field reads as empty, so a greeting without a code counts as a refusal: "" is not
  // "0".
  std::string field(const std::string& name) const {
    const auto found = fields.find(name);
    return found == fields.end() ? "" : found->second;
  }
};

// Splits each line after the first at its first space, so "text no memory" gives the field "text"
// with the value "no memory". A first line other than the format's stops the parse with no fields,
// since the layout of the rest is then unknown.
Greeting readGreeting(const char* bytes) {
  Greeting g;
  const std::string text(bytes, strnlen(bytes, kGreetingBytes));
  std::size_t at = 0;
  bool first = true;
  while (at <= text.size()) {
    // On the last line find gives npos, the minimum makes that the text's size, and the next start
    // lies past the end, which ends the loop.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    if (first) {
      g.readable = line == kGreetingFormat;
      if (!g.readable) return g;
      first = false;
    } else if (const std::size_t space = line.find(' '); space != std::string::npos) {
      g.fields[line.substr(0, space)] = line.substr(space + 1);
    }
    at = end + 1;
  }
  return g;
}

std::string processName(int process, const Greeting& g) {
  const std::string host = g.field("host");
  return "process " + std::to_string(process) + (host.empty() ? "" : " on " + host);
}

}  // namespace

Standing refused(std::string text, int code) {
  Standing s;
  s.code = code;
  s.text = std::move(text);
  return s;
}

std::string wireFingerprint() {
  static const std::string fingerprint = fingerprintOf(kWireLayout);
  return fingerprint;
}

// Hosts are appended in rank order before any verdict, so the list is filled in a refused round
// too, with an empty name where a greeting could not be read.
int agree(const World& world, const Standing& mine, std::vector<std::string>* hosts) {
  const std::string greeting = greetingOf(mine);
  std::vector<char> all(world.root() ? kGreetingBytes * static_cast<std::size_t>(world.size) : 0);
  MPI_Gather(greeting.data(), static_cast<int>(kGreetingBytes), MPI_CHAR, all.data(), static_cast<int>(kGreetingBytes),
             MPI_CHAR, 0, world.comm);
  int verdict = 0;
  if (world.root()) {
    std::vector<Greeting> greetings;
    for (int p = 0; p < world.size; ++p) greetings.push_back(readGreeting(all.data() + kGreetingBytes * p));
    const Greeting& own = greetings[0];
    if (hosts != nullptr) {
      for (const Greeting& g : greetings) hosts->push_back(g.field("host"));
    }
    // Another build first: what it says of its input may mean something else.
    for (int p = 1; p < world.size && verdict == 0; ++p) {
      const Greeting& g = greetings[static_cast<std::size_t>(p)];
      if (g.readable && g.field("fingerprint") == own.field("fingerprint")) continue;
      const std::string theirs = g.readable ? " (" + g.field("version") + ", wire " + g.field("fingerprint") + ")"
                                            : " (one whose greeting this build cannot read)";
      std::cerr << "kalvex-bench-mpi: " << processName(p, g) << " runs another build of kalvex-bench-mpi" << theirs
                << " than " << processName(0, own) << " (" << own.field("version") << ", wire "
                << own.field("fingerprint") << "); every host needs the same one" << std::endl;
      verdict = 1;
    }
    // Then the refusals: one line for a reason every process gave, else one per reason with
    // the first process that gave it.
    std::vector<int> refusing;
    // A verdict already set by a build mismatch skips this loop, which leaves the list empty and
    // the refusals unsaid.
    for (int p = 0; p < world.size && verdict == 0; ++p) {
      if (greetings[static_cast<std::size_t>(p)].field("code") != "0") refusing.push_back(p);
    }
    if (!refusing.empty()) {
      // The map groups ranks by reason and the vector keeps the order in which reasons first
      // appear. If processes 1 and 3 say A and process 2 says B, the lines are A, from process 1
      // "(and 1 more)", then B.
      std::map<std::string, std::vector<int>> byText;
      std::vector<std::string> order;
      for (int p : refusing) {
        const std::string text = greetings[static_cast<std::size_t>(p)].field("text");
        if (byText[text].empty()) order.push_back(text);
        byText[text].push_back(p);
      }
      const bool everyone = static_cast<int>(refusing.size()) == world.size && order.size() == 1;
      for (const std::string& text : order) {
        const std::vector<int>& who = byText[text];
        if (text.empty() && !everyone) continue;  // a process that only follows another's refusal
        std::cerr << "kalvex-bench-mpi: ";
        if (!everyone) {
          std::cerr << processName(who[0], greetings[static_cast<std::size_t>(who[0])]);
          if (who.size() > 1) std::cerr << " (and " << who.size() - 1 << " more)";
          std::cerr << ": ";
        }
        std::cerr << text << std::endl;
      }
      try {
        // The lowest refusing rank sets the job's exit status, even if its own text was empty and
        // not printed. A code that is no number, or is too large for an int, becomes 1.
        verdict = std::stoi(greetings[static_cast<std::size_t>(refusing[0])].field("code"));
      } catch (const std::exception&) {
        verdict = 1;
      }
      // Zero would tell every process to go on after a refusal was found.
      if (verdict == 0) verdict = 1;
    }
  }
  MPI_Bcast(&verdict, 1, MPI_INT, 0, world.comm);
  return verdict;
}

}  // namespace kalvex
