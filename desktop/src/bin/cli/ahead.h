// What a document command starts before it checks its options, opens the vault and loads the matter:
// the rule pack compiles on a thread of its own, and a file that needs no PDF engine is read and loaded
// on another. `prepare` then detects the file for the matter; where no thread could be had, it does
// what is left on the calling thread.
#pragma once

#include <filesystem>
#include <future>
#include <string_view>
#include <thread>

#include "desktop/src/bin/cli/cli.h"
#include "desktop/src/pipeline/detect_doc.h"

namespace cli {

class PreparingAhead {
 public:
  // `for_rescan`: a Word file's large parts outside its text model are also read for the re-scan of
  // its redacted copy (`rescan::read_parts_ahead`), on threads of their own.
  explicit PreparingAhead(std::filesystem::path input, bool for_rescan = false);
  ~PreparingAhead();
  PreparingAhead(const PreparingAhead&) = delete;
  PreparingAhead& operator=(const PreparingAhead&) = delete;

  // pipeline::prepare of the file for `state`, once the pack is compiled (its one-pass set may still be
  // building, on the thread that compiled it); the page progress and the
  // stage are the calling thread's (a file read ahead reports no pages of its reading).
  pipeline::Result<pipeline::PreparedDoc> prepare(const vault::MatterState& state, std::string_view preset,
                                                  Engines& engines);

 private:
  std::filesystem::path input_;
  std::thread warming_;
  std::future<pipeline::Result<pipeline::ReadDoc>> reading_;
};

}  // namespace cli
