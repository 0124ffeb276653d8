// Batch inputs: the files and folders a user picked, turned into the list of documents a batch runs
// over. Folders are walked for supported files; hidden entries met while walking, the folders this
// system writes into and the files it writes itself (redacted and restored outputs, reports, batch
// summaries and resume records) are left out; the result is sorted and holds each path once.
//
// Order and sameness are component by component: components compare by their bytes, a component that
// is a prefix of another sorts first, and a path that is a prefix of another sorts first. So "/x/a/b"
// sorts before "/x/a-b", which plain text order would not give. Repeated separators, a trailing
// separator and "." components after the first do not make two paths differ; of two equal paths the
// one added first is kept.
//
// Nothing here fails: unreadable folders, vanished files and names that are not UTF-8 contribute
// nothing. Walking reads only folder listings and file metadata. Pure but for the file system;
// thread-safe.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace batch {

// The extensions of the documents a batch takes, lower case, without the dot.
inline constexpr std::array<std::string_view, 7> SUPPORTED_EXTENSIONS = {"md",   "pdf",  "txt", "eml",
                                                                         "docx", "xlsx", "pptx"};

// The path's extension (as loading takes it: after the last "." of the file name unless that is its
// first character, UTF-8, ASCII lower-cased) when it is one of SUPPORTED_EXTENSIONS; else "".
std::string supported_extension(const std::filesystem::path& path);

// The ordered, de-duplicated working set of an expansion.
class PathSet {
 public:
  // Adds the path unless an equal one is there already; answers whether it was added.
  bool add(const std::filesystem::path& path);
  // The same with the path's key made by the caller (key(path) must equal it).
  bool add_keyed(std::string key, const std::filesystem::path& path);
  // The paths in the set's order.
  std::vector<std::filesystem::path> paths() const;
  std::size_t size() const { return entries_.size(); }

  // The comparison key: the path's components (see the header comment) joined by NUL bytes, which
  // no component holds, so that plain byte order of keys is the component order of paths.
  static std::string key(const std::filesystem::path& path);

 private:
  std::map<std::string, std::filesystem::path> entries_;
};

// The supported document files among `paths`: folders (links followed) are walked, regular files
// (links followed) taken as given when supported, anything else dropped. Sorted, each path once.
std::vector<std::filesystem::path> expand_inputs(const std::vector<std::filesystem::path>& paths);

// Adds the supported files under `folder` to `set`: hidden entries (a UTF-8 name beginning with ".")
// are skipped with everything below them, and so are the runs' output folders below `folder`
// (named, ignoring ASCII case, "Redacted" or "Restored", or "Reports" inside a "Redacted" folder,
// or a link to such a folder); subfolders are walked through links, each folder at most once per
// walk (by device and inode), so a link cycle ends. Pipes, sockets and devices (also through
// a link) are left out; other entries are not tested for being regular files (a dangling link stays).
void walk(const std::filesystem::path& folder, PathSet& set);

// The path has an extension (after the last "." of its file name, unless that is the name's first
// character) that is UTF-8 and, ASCII lower-cased, one of md, pdf, txt, eml, docx, xlsx, pptx; and
// it is not one of our own outputs.
bool is_supported(const std::filesystem::path& path);

// The file name's bytes (UTF-8 or not: outputs are named from the input's bytes) hold ".redacted."
// or ".refilled.", end with ".report.json", ".report.docx" or ".report.pdf", or begin with
// "zoreradi-batch-". Case matters.
bool is_our_output(const std::filesystem::path& path);

// The path after `base` when it starts with base's components, else the whole path; its components
// as text ("/" for the root, invalid UTF-8 escaped as host::display does) joined with "/". The base itself gives "".
std::string relative(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace batch
