#include "desktop/src/commands/context.h"

namespace commands {

host::Result<vault::Vault> open_vault(const AppContext& ctx) {
  auto h = host::host(ctx.app);
  if (!h) return std::unexpected(h.error());
  return ctx.open_vault ? ctx.open_vault(*h) : h->vault();
}

}  // namespace commands
