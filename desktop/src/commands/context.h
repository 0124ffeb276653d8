// What a document command is given of the application: the installation's folders (`host::App`) and
// seams that the window shell leaves empty: how the vault is opened (the user's Secret Service
// unless a caller substitutes a key store), how the entity model is loaded and how a page preview
// loads a PDF.
#pragma once

#include <filesystem>
#include <functional>

#include "desktop/src/host.h"
#include "desktop/src/models.h"
#include "desktop/src/pipeline/load.h"
#include "vault/src/vault.h"

namespace commands {

using VaultOpener = std::function<host::Result<vault::Vault>(const host::Host&)>;

// How a page preview loads a PDF that is not remembered: pipeline::load_doc_ocr unless substituted.
using DocLoader = std::function<pipeline::Result<pipeline::Loaded>(const std::filesystem::path&, pdf::OcrPage*)>;

struct AppContext {
  host::App app;
  VaultOpener open_vault;        // host::Host::vault when empty
  models::NerLoader ner_loader;  // ensure_ner's own loader when empty
  DocLoader load_doc;            // pipeline::load_doc_ocr when empty
};

// `host::host` of the context's folders, then its vault; either's error text.
host::Result<vault::Vault> open_vault(const AppContext& ctx);

}  // namespace commands
