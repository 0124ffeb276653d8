#include "desktop/src/batch/expand.h"

// The walk is iterative: an explicit stack of folders still to read, so that a deep tree never deepens
// the call stack, and a set of the (device, inode) pairs of the folders already read, so that a
// symbolic link back to a folder on the way (or to "/") ends instead of walking the same folders under
// ever longer paths. Entry types come from the listing when it gives them; links and unknown types
// are resolved with stat, which follows links.

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <set>
#include <string_view>
#include <utility>

#include "desktop/src/host.h"
#include "desktop/src/pipeline/load.h"
#include "engine/src/unicode.h"

namespace batch {

namespace fs = std::filesystem;

namespace {

// Calls `each` with every component that takes part in comparison: empty components (from a trailing
// separator) and "." components after the first are dropped.
template <typename F>
void for_each_component(const fs::path& path, F&& each) {
  bool first = true;
  for (const fs::path& part : path) {
    const std::string& text = part.native();
    if (text.empty() || (!first && text == ".")) continue;
    first = false;
    each(text);
  }
}

std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for_each_component(path, [&](const std::string& c) { out.push_back(c); });
  return out;
}

std::string file_name_text(const fs::path& path) {
  std::string name = path.filename().native();
  if (!unicode::is_valid_utf8(name)) return {};
  return name;
}

bool folder_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool regular_file_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool named(const fs::path& path, std::string_view lower) {
  const std::string name = file_name_text(path);
  return !name.empty() && unicode::ascii_lower(name) == lower;
}

// A folder the runs write into (Redacted, Restored, a Redacted folder's Reports), by its own name
// and, for a link, by the name of every link on the way to the folder it leads to and of that folder.
bool output_folder_at(const fs::path& folder, bool link) {
  const auto ours = [](const fs::path& at) {
    const fs::path f = at.lexically_normal();
    return named(f, "redacted") || named(f, "restored") ||
           (named(f, "reports") && named(f.parent_path(), "redacted"));
  };
  if (ours(folder)) return true;
  if (!link) return false;
  // A chain of links is followed one step at a time; the kernel's own bound on a chain ends it.
  constexpr int MAX_HOPS = 40;
  fs::path at = folder;
  std::error_code ec;
  for (int hop = 0; hop < MAX_HOPS && fs::is_symlink(at, ec); ++hop) {
    const fs::path next = fs::read_symlink(at, ec);
    if (ec) break;
    at = next.is_absolute() ? next : at.parent_path() / next;
    if (ours(at)) return true;
  }
  const fs::path target = fs::canonical(folder, ec);
  return !ec && ours(target);
}

}  // namespace

// ---- PathSet ----

std::string PathSet::key(const fs::path& path) {
  std::string out;
  bool first = true;
  for_each_component(path, [&](const std::string& c) {
    if (!first) out += '\0';
    first = false;
    out += c;
  });
  return out;
}

bool PathSet::add(const fs::path& path) { return add_keyed(key(path), path); }

bool PathSet::add_keyed(std::string key, const fs::path& path) {
  return entries_.try_emplace(std::move(key), path).second;
}

std::vector<fs::path> PathSet::paths() const {
  std::vector<fs::path> out;
  out.reserve(entries_.size());
  for (const auto& [key, path] : entries_) out.push_back(path);
  return out;
}

// ---- Expansion ----

std::vector<fs::path> expand_inputs(const std::vector<fs::path>& paths) {
  PathSet set;
  for (const fs::path& path : paths) {
    if (folder_at(path))
      walk(path, set);
    else if (regular_file_at(path) && is_supported(path))
      set.add(path);
  }
  return set.paths();
}

void walk(const fs::path& folder, PathSet& set) {
  struct Pending {
    fs::path path;
    std::string key;  // PathSet::key(path), extended one name at a time
  };
  std::set<std::pair<dev_t, ino_t>> seen;
  std::vector<Pending> pending = {{folder, PathSet::key(folder)}};
  while (!pending.empty()) {
    const Pending dir_entry = std::move(pending.back());
    pending.pop_back();
    DIR* dir = ::opendir(dir_entry.path.c_str());
    if (!dir) continue;
    struct stat st {};
    if (::fstat(::dirfd(dir), &st) != 0 || !seen.emplace(st.st_dev, st.st_ino).second) {
      ::closedir(dir);
      continue;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (name.front() == '.' && unicode::is_valid_utf8(name)) continue;
      fs::path child = dir_entry.path / name;
      bool folder_entry = entry->d_type == DT_DIR;
      bool special = entry->d_type == DT_FIFO || entry->d_type == DT_SOCK || entry->d_type == DT_CHR ||
                     entry->d_type == DT_BLK;
      bool link = entry->d_type == DT_LNK;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat own {};
        link = ::lstat(child.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
      }
      if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
        // A dangling link stays (it fails in the run); a link to a pipe or a device does not.
        struct stat target {};
        if (::stat(child.c_str(), &target) == 0) {
          folder_entry = S_ISDIR(target.st_mode);
          special = !folder_entry && !S_ISREG(target.st_mode);
        }
      }
      // Opening a pipe waits for a writer and a device may never end: neither is a document.
      if (special) continue;
      // The runs' own output folders hold outputs, reports and summaries, never inputs; a link to one
      // would have the batch read, and write, wherever it leads.
      if (folder_entry && output_folder_at(child, link)) continue;
      if (!folder_entry && !is_supported(child)) continue;
      std::string key = dir_entry.key;
      if (!key.empty()) key += '\0';
      key += name;
      if (folder_entry)
        pending.push_back({std::move(child), std::move(key)});
      else
        set.add_keyed(std::move(key), child);
    }
    ::closedir(dir);
  }
}

std::string supported_extension(const fs::path& path) {
  std::string extension = pipeline::extension_of(path);
  for (std::string_view known : SUPPORTED_EXTENSIONS)
    if (known == extension) return extension;
  return {};
}

bool is_supported(const fs::path& path) { return !supported_extension(path).empty() && !is_our_output(path); }

bool is_our_output(const fs::path& path) {
  const std::string name = path.filename().native();
  const std::string_view n = name;
  return n.find(".redacted.") != std::string_view::npos || n.find(".refilled.") != std::string_view::npos ||
         n.ends_with(".report.json") || n.ends_with(".report.docx") || n.ends_with(".report.pdf") ||
         n.starts_with("zoreradi-batch-");
}

std::string relative(const fs::path& base, const fs::path& path) {
  const std::vector<std::string> b = components(base);
  const std::vector<std::string> p = components(path);
  std::size_t from = 0;
  if (b.size() <= p.size() && std::equal(b.begin(), b.end(), p.begin())) from = b.size();
  std::string out;
  for (std::size_t at = from; at < p.size(); ++at) {
    if (at > from) out += '/';
    out += host::display(fs::path(p[at]));
  }
  return out;
}

}  // namespace batch
