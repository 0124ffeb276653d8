// Test-only PDF fixtures made on the spot: small hand-written documents normalised by the qpdf
// command-line tool, CJK text pages set by pango-view, and a way to run such tools (argv only).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace pdf_fixtures {

// Runs a program found on PATH with its output discarded; its exit code, or -1.
inline int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A fresh folder under the temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zr-pdf-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a tool on the bytes written to a file, with the path of an output file after it; the output
// file's text when the tool exits with 0.
inline std::optional<std::string> tool_output(std::vector<std::string> argv, const std::string& bytes) {
  TempDir dir;
  write_file(dir.path() / "in.pdf", bytes);
  argv.push_back((dir.path() / "in.pdf").string());
  argv.push_back((dir.path() / "out.txt").string());
  if (run(argv) != 0) return std::nullopt;
  return read_text(dir.path() / "out.txt");
}

// A stream object's text: "<< {dict} /Length n >>" and the data.
inline std::string stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

struct PageSpec {
  PageSpec(std::string content_ = "", std::string extra_ = "")
      : content(std::move(content_)), extra(std::move(extra_)) {}
  std::string content;  // the page's content stream
  std::string extra;    // more page dictionary entries (/Annots ...)
  std::string media_box = "[0 0 200 100]";
  std::string resources = "<< /Font << /F1 3 0 R >> >>";
};

// A document's source, without a cross-reference table (qpdf rebuilds it). Objects: 1 catalog,
// 2 page tree, 3 Helvetica, 4.. the extra objects in order, then page and content per page, then
// the information dictionary when `info` is given. `kids` replaces the page tree's kids when set.
inline std::string source(const std::vector<PageSpec>& pages, const std::vector<std::string>& extra = {},
                          const std::string& info = "",
                          const std::optional<std::string>& kids = std::nullopt) {
  std::vector<std::string> objects = {"", "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  objects.insert(objects.end(), extra.begin(), extra.end());
  std::string page_refs;
  for (const PageSpec& page : pages) {
    const std::size_t number = objects.size() + 1;
    page_refs += std::to_string(number) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + page.media_box + " /Resources " +
                      page.resources + " /Contents " + std::to_string(number + 1) + " 0 R " + page.extra +
                      " >>");
    objects.push_back(stream("", page.content));
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] = "<< /Type /Pages /Kids [" + kids.value_or(page_refs) + "] /Count " +
               std::to_string(pages.size()) + " >>";
  std::string trailer = "<< /Root 1 0 R /Size " + std::to_string(objects.size() + 2);
  if (!info.empty()) {
    objects.push_back(info);
    trailer += " /Info " + std::to_string(objects.size()) + " 0 R";
  }
  trailer += " >>";
  std::string out = "%PDF-1.7\n";
  for (std::size_t i = 0; i < objects.size(); ++i) {
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  return out + "trailer\n" + trailer + "\n%%EOF\n";
}

// The source written out by qpdf (cross-reference table rebuilt); empty when qpdf fails.
inline std::vector<std::uint8_t> normalise(const std::string& pdf_source) {
  TempDir dir;
  write_file(dir.path() / "in.pdf", pdf_source);
  const int rc = run({"qpdf", "--object-streams=disable", (dir.path() / "in.pdf").string(),
                      (dir.path() / "out.pdf").string()});
  if (rc != 0 && rc != 3) return {};  // 3: written with warnings (the missing table)
  return read_file(dir.path() / "out.pdf");
}

// A one-page PDF of `text` in WenQuanYi Micro Hei (embedded subset) set by pango-view; empty when
// pango-view fails.
inline std::vector<std::uint8_t> pango_pdf(const std::string& text, int points = 12) {
  TempDir dir;
  const auto out = dir.path() / "out.pdf";
  const int rc =
      run({"pango-view", "--no-display", "-q", "--font=WenQuanYi Micro Hei " + std::to_string(points),
           "--text=" + text, "-o", out.string()});
  if (rc != 0) return {};
  return read_file(out);
}

}  // namespace pdf_fixtures
