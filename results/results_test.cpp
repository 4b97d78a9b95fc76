// The results library's arithmetic and texts: order statistics, summaries, JSON numbers and
// the warnings' kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "results/json_schema.h"
#include "results/json_writer.h"
#include "results/order_statistics.h"
#include "results/summary.h"
#include "results/warnings.h"

namespace kalvex {
namespace {

// numpy's "linear" percentiles of [1, 2, 4, 8, 16]: 1, 1.4, 4, 9.6, 16 at 0, 0.1, 0.5, 0.8, 1.
TEST(OrderStatistics, OneMedianAndTheLinearQuantile) {
  const std::vector<double> sorted = {1, 2, 4, 8, 16};
  const std::pair<double, double> quantiles[] = {{0, 1}, {0.1, 1.4}, {0.5, 4}, {0.8, 9.6}, {1, 16}};
  for (const auto& [q, expected] : quantiles) EXPECT_DOUBLE_EQ(quantileOfSorted(sorted, q), expected) << q;
  EXPECT_TRUE(std::isnan(quantileOfSorted({}, 0.5)));
  EXPECT_TRUE(std::isnan(medianOf({})));
  EXPECT_TRUE(std::isnan(medianOfSorted({})));
  // In any order, of any length, the one median: the middle value or the mean of the two.
  std::mt19937_64 random(7);
  for (std::size_t n = 1; n < 40; ++n) {
    std::vector<double> values(n);
    for (double& v : values) v = static_cast<double>(random() % 1000) / 7;
    std::vector<double> sorted2 = values;
    std::sort(sorted2.begin(), sorted2.end());
    const double expected = n % 2 == 1 ? sorted2[n / 2] : (sorted2[n / 2 - 1] + sorted2[n / 2]) / 2;
    EXPECT_EQ(medianOf(values), expected) << n;
    EXPECT_EQ(medianOfSorted(sorted2), expected) << n;
  }
}

TEST(Summarize, MatchesHandComputedFigures) {
  // 10, 12, 14, 16, 100: median 14, mean 30.4, sample variance (20.4² + 18.4² + 16.4² + 14.4²
  // + 69.6²) / 4 = 6075.2 / 4 = 1518.8; deviations from 14: 4, 2, 0, 2, 86, so MAD 2.
  Summary s = summarize({14, 100, 10, 16, 12});
  EXPECT_EQ(s.count, 5u);
  EXPECT_EQ(s.min, 10);
  EXPECT_EQ(s.max, 100);
  EXPECT_EQ(s.median, 14);
  EXPECT_DOUBLE_EQ(s.mean, 30.4);
  EXPECT_DOUBLE_EQ(s.stddev, std::sqrt(1518.8));
  EXPECT_EQ(s.mad, 2);
  EXPECT_DOUBLE_EQ(s.robustCv, 1.4826 * 2 / 14);
  EXPECT_DOUBLE_EQ(s.maxOverMin, 10);
  EXPECT_TRUE(s.noisy);

  // An even count takes the mean of the middle two; a steady set is not noisy.
  s = summarize({1000, 1010, 1004, 1002});
  EXPECT_EQ(s.median, 1003);
  EXPECT_DOUBLE_EQ(s.mean, 1004);
  EXPECT_DOUBLE_EQ(s.stddev, std::sqrt((16.0 + 36 + 0 + 4) / 3));
  EXPECT_EQ(s.mad, 2);  // deviations 3, 7, 1, 1
  EXPECT_FALSE(s.noisy);

  s = summarize({500});
  EXPECT_EQ(s.median, 500);
  EXPECT_EQ(s.stddev, 0);
  EXPECT_FALSE(s.noisy);
  EXPECT_TRUE(summarize({100, 130}).noisy) << "two values 30% apart";
  EXPECT_FALSE(summarize({100, 120}).noisy);
  EXPECT_EQ(summarize({}).count, 0u);
}

TEST(JsonWriter, EscapesTextAndWritesNumbersThatReadBackExactly) {
  JsonWriter json;
  json.beginObject()
      .field("text", std::string("a\"b\\c\n\x01"))
      .field("third", 1.0 / 3)
      .field("big", std::uint64_t{18446744073709551615u})
      .field("inf", std::numeric_limits<double>::infinity())
      .field("yes", true);
  json.key("list").values({1, 2});
  json.key("empty").beginArray().endArray();
  json.endObject();
  EXPECT_EQ(json.text(),
            "{\"text\":\"a\\\"b\\\\c\\n\\u0001\",\"third\":0.3333333333333333,\"big\":18446744073709551615,"
            "\"inf\":null,\"yes\":true,\"list\":[1,2],\"empty\":[]}");
}

// Valid UTF-8 is copied; each byte that starts no valid sequence becomes U+FFFD, so that any
// JSON reader takes the text. nlohmann's strict parser is the judge.
TEST(JsonWriter, WritesOnlyValidUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"Latin-1 \xe9t\xe9", "Latin-1 \xef\xbf\xbdt\xef\xbf\xbd"},
      {"\x80 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x82", "\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd "
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd "
       "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& [text, expected] : cases) {
    JsonWriter json;
    json.value(text);
    const auto parsed = nlohmann::json::parse(json.text(), nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << json.text();
    EXPECT_EQ(parsed.get<std::string>(), expected) << text;
  }
}

// The shortest text that reads back exactly: a whole number of nanoseconds as the integer it
// is, whatever its size, and an exponent only where it is shorter.
TEST(JsonWriter, WritesEachNumberInItsShortestExactText) {
  const std::pair<double, const char*> cases[] = {
      {268040.0, "268040"}, {2.5, "2.5"}, {0.1, "0.1"}, {1e21, "1e+21"}, {123456789012.0, "123456789012"},
      {9007199254740993.0, "9007199254740992"}, {5e-324, "5e-324"}, {-1.5e-7, "-1.5e-07"}, {0.0, "0"}};
  for (const auto& [number, text] : cases) {
    JsonWriter json;
    json.value(number);
    EXPECT_EQ(json.text(), text) << number;
  }
  std::mt19937_64 random(29);
  for (int i = 0; i < 10000; ++i) {
    double number;
    const std::uint64_t bits = random();
    std::memcpy(&number, &bits, sizeof number);
    if (!std::isfinite(number)) continue;
    JsonWriter json;
    json.value(number);
    EXPECT_EQ(std::strtod(json.text().c_str(), nullptr), number) << json.text();
  }
}

TEST(Warnings, EachKindHasItsOwnStableCodeAndEveryWarningIsAnObjectInJson) {
  std::set<std::string> codes;
  for (WarningKind kind : kWarningKinds) {
    const std::string code = warningCode(kind);
    EXPECT_TRUE(codes.insert(code).second) << code << " twice";
    EXPECT_EQ(warningKindOf(code), kind);
  }
  EXPECT_EQ(codes, (std::set<std::string>{"oversubscribed", "cpu-quota", "busy-machine", "frequency-policy",
                                          "unoptimised-build", "steal", "process-binding", "few-repetitions", "host-oversubscribed"}));
  EXPECT_FALSE(warningKindOf("steals"));
  // One processor and one task are said in the singular.
  EXPECT_EQ(oversubscribedWarning(2, 1).text, "2 threads on 1 processor this process may use: threads wait for a "
                                              "processor, and the times include the waiting");
  EXPECT_EQ(busyMachineWarning(1.5, 1, 1).text, "the machine was busy at the start (load average 1.50 over a minute, "
                                                "1 other task runnable, on 1 processor): its other work may slow the run");
  JsonWriter json;
  json.beginObject();
  writeWarnings(json, {stealWarning(0.031), ofProcess(unoptimisedBuildWarning("Debug"), 1, "beta")});
  json.endObject();
  EXPECT_EQ(nlohmann::json::parse(json.text()),
            nlohmann::json::parse(R"({"warnings": [
              {"code": "steal", "text": "the hypervisor took 3.1% of the machine's time during the repetitions (steal): other machines ran on its processors"},
              {"code": "unoptimised-build", "text": "process 1 on beta: this is a Debug build, not an optimised one: its times are not those of a release build"}]})"));
}

// The schemas' patterns are checked without a regular expression engine; std::regex, which the
// checker no longer uses (it recursed once a character), is the reference on short texts.
TEST(JsonSchema, PatternsAgreeWithARegularExpressionEngine) {
  const std::vector<std::string> patterns = {"^(0|[1-9][0-9]*)$", "^(static|dynamic:[1-9][0-9]*)$",
                                             "^[a-z][a-z0-9]*(-[a-z0-9]+)*$",
                                             "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"};
  const std::vector<std::string> texts = {
      "", "0", "00", "01", "7", "10", "123456789", "-1", "1.0", " 1", "1 ", "1\n", "+1", "1e3",
      "static", "statics", "dynamic:", "dynamic:0", "dynamic:8", "dynamic:08", "dynamic:128", "Dynamic:8",
      "busy-machine", "busy--machine", "-busy", "busy-", "b", "b2", "2b", "cpu-quota", "a-1", "a-b-c", "A-b",
      "2026-12-20T14:02:11Z", "2026-12-20T14:02:11", "2026-12-20 14:02:11Z", "26-12-20T14:02:11Z",
      "2026-12-20T14:02:1xZ", "2026-12-20T14:02:11Zx", "x2026-12-20T14:02:11Z"};
  for (const std::string& pattern : patterns) {
    const nlohmann::json schema = {{"type", "string"}, {"pattern", pattern}};
    const std::regex reference(pattern, std::regex::ECMAScript);
    for (const std::string& text : texts) {
      EXPECT_EQ(schemaFault(schema, text).empty(), std::regex_search(text, reference)) << pattern << " on " << text;
    }
  }
  // Every pattern in every schema this program has is one it checks.
  for (const char* name : {"kalvex-bench.run", "kalvex-bench.sweep", "kalvex-bench.mpi-run", "kalvex-bench.compare",
                           "kalvex-bench.mpi-slices"}) {
    for (int version = 1; version <= 4; ++version) {
      const nlohmann::json* schema = builtInSchema(name, version);
      if (schema == nullptr) continue;
      std::vector<const nlohmann::json*> pending = {schema};
      while (!pending.empty()) {
        const nlohmann::json* at = pending.back();
        pending.pop_back();
        if (at->is_object() && at->contains("pattern")) {
          EXPECT_NE(std::find(patterns.begin(), patterns.end(), at->at("pattern").get<std::string>()), patterns.end())
              << name << " v" << version << ": " << at->at("pattern");
        }
        if (at->is_structured()) {
          for (const nlohmann::json& inside : *at) pending.push_back(&inside);
        }
      }
    }
  }
  // A million digits: checked in a loop, on any thread's stack.
  const nlohmann::json digits = {{"type", "string"}, {"pattern", "^(0|[1-9][0-9]*)$"}};
  EXPECT_EQ(schemaFault(digits, "1" + std::string(1000000, '0')), "");
  EXPECT_NE(schemaFault(digits, std::string(1000000, '0')), "");
}

}  // namespace
}  // namespace kalvex
