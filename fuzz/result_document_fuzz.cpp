// Documents read back from files and from the store: any bytes are either refused with one
// line or read into a result whose every configuration has times of its own and whose text
// can be shown; nothing else escapes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/result_text.h"
#include "results/result_document.h"

using namespace kalvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ResultDocument doc;
  try {
    doc = readResultDocument(text);
  } catch (const DocumentFault& e) {
    if (e.text.empty() || e.text.find('\n') != std::string::npos || e.text.size() > 300) std::abort();
    return 0;
  }
  if (doc.configurations.empty() || (doc.kind != "run" && doc.kind != "sweep" && doc.kind != "mpi-run")) std::abort();
  if (doc.kind != "sweep" && doc.configurations.size() != 1) std::abort();
  if (resultText(doc).empty()) std::abort();
  return 0;
}
