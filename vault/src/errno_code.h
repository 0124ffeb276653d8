// The calling thread's errno as an error code, for the vault's system calls.
#pragma once

#include <cerrno>
#include <system_error>

namespace vault {

inline std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace vault
