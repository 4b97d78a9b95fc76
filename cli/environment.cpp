#include "cli/environment.h"

#include <ctime>

namespace kalvex {

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

void writeMachine(JsonWriter& json, const MachineInfo& m) {
  json.key("machine").beginObject();
  json.field("cpuModel", m.cpuModel);
  json.field("logicalProcessors", m.logicalProcessors).field("physicalCores", m.physicalCores);
  json.field("threadsPerCore", m.threadsPerCore).field("usableProcessors", m.usableProcessors);
  json.field("memoryBytes", m.memoryBytes).field("os", m.os).field("kernel", m.kernel);
  json.endObject();
}

}  // namespace kalvex
