// Renaming a matter and switching it to placeholders that follow each document's language. Each
// runs as one vault transaction under the matter's lock; its refusals are texts in the message
// language (messages::UI_LANG), its vault failures the vault error's display text.
//
// Thread-safe: nothing is kept between calls.
#pragma once

#include <string_view>

#include "desktop/src/terms.h"
#include "vault/src/vault.h"

namespace pipeline {

// Stores the name, trimmed of White_Space, as the matter's display name; the id, placeholders and
// records stay. A blank name is refused before the vault is touched.
Outcome<vault::MatterMeta> rename_matter(const vault::Vault& vault, std::string_view matter_id,
                                         std::string_view name);
// Makes the matter follow each document's language and saves it (also when it already did). A Mask
// matter is refused and left unsaved.
Outcome<vault::MatterMeta> follow_documents(const vault::Vault& vault, std::string_view matter_id);

}  // namespace pipeline
