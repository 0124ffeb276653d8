// The helper threads of a rule pack's compilation and scan, where an allocation on them fails: the
// failure comes out on the caller's thread (compilation) or the caller does the work itself (scan),
// and the process goes on. This program's allocations on other threads fail on demand.
#include "engine/src/rules.h"

#include <new>
#include <string>

#include <gtest/gtest.h>

#include "engine/tests/support/failing_new.h"

namespace {

using failing_new::FailOtherThreads;
using rules::CompiledPack;
using rules::Hit;

// A pack of `count` rules whose patterns no other pack of this program holds (compiled patterns
// are shared by pattern text for the life of the process). Rule i matches "<tag>-<i>-" and digits.
std::string pack_of(const std::string& tag, int count) {
  std::string json = R"({"version": "1", "rules": [)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) json += ',';
    json += R"({"id": "r)" + std::to_string(i) + R"(", "category": "c", "pattern": ")" + tag + "-" +
            std::to_string(i) + R"(-\\d+", "severity": "low", "confidence": 0.5})";
  }
  return json + "]}";
}

TEST(RulesOnThreads, AnAllocationFailingOnAHelperComesOutOfTheCompile) {
  // The patterns are checked on a few threads side by side; whether a helper takes one before the
  // caller has checked them all depends on the scheduler, so a few packs are tried.
  bool thrown = false;
  for (int attempt = 0; attempt < 20 && !thrown; ++attempt) {
    const std::string json = pack_of("compile" + std::to_string(attempt), 200);
    try {
      FailOtherThreads failing;
      auto pack = CompiledPack::from_json(json);
      ASSERT_TRUE(pack) << pack.error().message();
    } catch (const std::bad_alloc&) {
      thrown = true;
    }
    // Once allocations succeed again, the same pack compiles and finds its rules.
    auto pack = CompiledPack::from_json(json);
    ASSERT_TRUE(pack) << pack.error().message();
    const auto hits = pack->scan("x compile" + std::to_string(attempt) + "-199-42 y");
    ASSERT_TRUE(hits) << hits.error().message;
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0].rule_id, "r199");
  }
  EXPECT_TRUE(thrown) << "no helper thread ever checked a pattern";
}

TEST(RulesOnThreads, AScanWhoseHelpersCannotAllocateCompilesOnItsOwnThread) {
  // A short text of a pack whose one-pass set is deferred: the patterns that may match are compiled
  // by helpers while the scan walks the others; here every helper's compilation fails.
#ifdef __SANITIZE_THREAD__
  // ThreadSanitizer's pthread_once never lets a std::call_once whose function threw run again: the
  // scan's own compilation would wait for ever. The C library's does (the other builds run this).
  GTEST_SKIP() << "call_once after an exception under ThreadSanitizer";
#endif
  struct Case {
    const char* name;
    std::string text;
  };
  const Case CASES[] = {
      {"Latin text (narrow forms)", "a scan-3-17 and scan-0-5, scan-7-1"},
      {"text past Latin", "\xE5\x90\x8D scan-3-17 and scan-0-5, scan-7-1"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::string("scan") + (c.text[0] == 'a' ? "" : "w");
    auto pack = CompiledPack::from_json(pack_of(tag, 12));
    ASSERT_TRUE(pack) << pack.error().message();
    pack->defer_prefilter();
    std::string text = c.text;
    for (std::size_t at = text.find("scan-"); at != std::string::npos; at = text.find("scan-", at + 1))
      text.replace(at, 4, tag);
    error::Result<std::vector<Hit>> hits;
    {
      FailOtherThreads failing;
      hits = pack->scan(text);
    }
    ASSERT_TRUE(hits) << hits.error().message;
    std::vector<std::string> ids;
    for (const Hit& h : *hits) ids.push_back(h.rule_id + " " + h.text);
    EXPECT_EQ(ids,
              (std::vector<std::string>{"r3 " + tag + "-3-17", "r0 " + tag + "-0-5", "r7 " + tag + "-7-1"}));
  }
}

}  // namespace
