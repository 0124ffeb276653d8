#include "engine/src/safe_library.h"

// The loader is handed the resolved file, never the link: a link in a folder that others may write
// could otherwise be swapped between the check and the load.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace safe_library {
namespace {

// Owned by us or by root, and writable by nobody else.
bool trusted(const struct stat& st) {
  const bool owner_ok = st.st_uid == ::geteuid() || st.st_uid == 0;
  return owner_ok && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string failure(const std::string& path, int err) {
  return path + ": " + std::system_category().message(err);
}

}  // namespace

std::expected<std::string, std::string> trusted_path(const std::string& path) {
  if (path.find('/') == std::string::npos) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::unexpected(failure(path, errno));
  const std::string file(real.get());
  const std::string folder = file.substr(0, std::max<std::size_t>(file.rfind('/'), 1));
  const std::string refused = path + " " + std::string(WRITABLE_BY_OTHERS);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::unexpected(failure(path, errno));
  if (!trusted(st)) return std::unexpected(refused);
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(failure(path, errno));
  if (!trusted(st)) return std::unexpected(refused);
  return file;
}

}  // namespace safe_library
