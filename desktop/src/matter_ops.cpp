#include "desktop/src/matter_ops.h"

#include <array>
#include <string>

#include "desktop/src/messages.h"
#include "engine/src/unicode.h"

namespace pipeline {
namespace {

using Texts = std::array<std::string_view, 4>;  // zh, en, es, fr

constexpr Texts NAME_REQUIRED = {
    "案件名称不能为空。",
    "A matter needs a name.",
    "Un asunto necesita un nombre.",
    "Un dossier doit avoir un nom.",
};

constexpr Texts MASK_FOLLOWS_NOTHING = {
    "遮蔽体例的案件不随文件语言变化：遮蔽在任何语言里都写 ■。",
    "A Mask matter does not follow the file's language: the mask writes ■ in every language.",
    "Un asunto con Máscara no sigue el idioma del archivo: la máscara escribe ■ en cualquier idioma.",
    "Un dossier en Masque ne suit pas la langue du fichier : le masque écrit ■ dans toutes les langues.",
};

std::unexpected<std::string> refuse(const Texts& texts) {
  return std::unexpected(std::string(texts[messages::lang()]));
}

}  // namespace

Outcome<vault::MatterMeta> rename_matter(const vault::Vault& vault, std::string_view matter_id,
                                         std::string_view name) {
  const std::string trimmed(unicode::trim(name));
  if (trimmed.empty()) return refuse(NAME_REQUIRED);
  return write_matter(vault, matter_id, [&](vault::MatterState& s) -> Outcome<vault::MatterMeta> {
    s.meta.name = trimmed;
    return s.meta;
  });
}

Outcome<vault::MatterMeta> follow_documents(const vault::Vault& vault, std::string_view matter_id) {
  return write_matter(vault, matter_id, [](vault::MatterState& s) -> Outcome<vault::MatterMeta> {
    if (!s.follow_documents()) return refuse(MASK_FOLLOWS_NOTHING);
    return s.meta;
  });
}

}  // namespace pipeline
