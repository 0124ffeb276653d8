// A scratch installation for the document commands: data and configuration in one temporary folder
// (the command-line tool's --data-dir form), a vault opened with the test key instead of the Secret
// Service, the models switched off, one matter, and the shared states of one application.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "desktop/src/commands/context.h"
#include "desktop/src/host.h"
#include "desktop/src/states.h"
#include "vault/src/keystore.h"
#include "vault/tests/support/scratch.h"

namespace command_fixture {

namespace fs = std::filesystem;

struct Installation {
  vault_test::Scratch dir;
  fs::path docs = dir.path() / "docs";
  commands::AppContext ctx;
  states::NerShared ner;
  states::OcrShared ocr;
  states::PdfPreviewShared previews;
  states::TaskShared task;
  std::string matter;

  explicit Installation(bool usage_records = false) {
    ctx.app = host::App{dir.path() / "data"};
    ctx.open_vault = [](const host::Host& h) -> host::Result<vault::Vault> {
      keystore::InjectedKeyStore keys{std::string(vault_test::KEY_HEX)};
      auto v = vault::Vault::open(h.data_dir() / "vault", keys);
      if (!v) return std::unexpected(v.error().message());
      return std::move(*v);
    };
    fs::create_directories(docs);
    auto h = host::host(ctx.app);
    EXPECT_TRUE(h.has_value());
    settings::AppSettings s;
    s.ner_disabled = true;
    s.ocr_disabled = true;
    s.usage_stats = usage_records;
    EXPECT_TRUE(h->save_settings(s).has_value());
    matter = new_matter();
  }

  vault::Vault vault() const {
    auto h = host::host(ctx.app);
    return std::move(*ctx.open_vault(*h));
  }
  std::string new_matter() const {
    auto v = vault();
    auto state = v.create_matter("Case", vault::PlaceholderStyle::Label);
    EXPECT_TRUE(state.has_value());
    EXPECT_TRUE(v.save(*state).has_value());
    return state->meta.id;
  }
  fs::path input(const std::string& name, std::string_view bytes) const {
    vault_test::spit(docs / name, bytes);
    return docs / name;
  }
};

}  // namespace command_fixture
