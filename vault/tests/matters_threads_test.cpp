// A vault's matters are read on a few threads side by side; where an allocation on a helper fails,
// the failure comes out of the listing on the caller's thread and the process goes on. This
// program's allocations on other threads fail on demand.
#include "vault/src/vault.h"

#include <cstdio>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "engine/tests/support/failing_new.h"
#include "vault/tests/support/scratch.h"

namespace {

using failing_new::FailOtherThreads;
using vault::MatterState;
using vault::PlaceholderStyle;
using vault::Vault;
using vault_test::open_vault;
using vault_test::Scratch;

TEST(MattersOnThreads, AnAllocationFailingOnAHelperComesOutOfTheListing) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  constexpr int COUNT = 200;  // enough for helper threads
  for (int i = 0; i < COUNT; ++i) {
    char id[17];
    std::snprintf(id, sizeof id, "%016x", 0x2000 + i);
    MatterState s;
    s.meta = {id, "Matter " + std::to_string(i), PlaceholderStyle::Label, 1000, false};
    s.allocator = vault::MappingAllocator(PlaceholderStyle::Label);
    ASSERT_TRUE(v.save(s));
  }
  bool thrown = false;
  for (int attempt = 0; attempt < 5 && !thrown; ++attempt) {
    try {
      FailOtherThreads failing;
      const auto list = v.list_matters();
      ASSERT_TRUE(list) << list.error().message();
      EXPECT_EQ(list->matters.size(), static_cast<std::size_t>(COUNT));
    } catch (const std::bad_alloc&) {
      thrown = true;
    }
  }
  EXPECT_TRUE(thrown) << "no helper thread ever read a matter";
  // Once allocations succeed again, every matter lists.
  const auto list = v.list_matters();
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->matters.size(), static_cast<std::size_t>(COUNT));
  EXPECT_EQ(list->unreadable, 0u);
}

}  // namespace
