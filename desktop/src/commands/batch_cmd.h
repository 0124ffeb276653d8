// The page's batch commands: list the files a batch would take, start one batch on a thread of its
// own, and ask it to stop before its next file. The thread reports each event as compact JSON
// (`BatchEventDto`): started, item, finished, or error when it cannot open the installation or the
// vault or its body fails.
//
// At most one batch runs: `start_batch` claims `BatchShared::running` with one atomic swap, and the
// flag comes down on every way out (a failed start, a thread that cannot be made, a body that
// throws), so a failure never blocks later batches or matter deletion.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/batch/run.h"
#include "desktop/src/commands/matters_cmd.h"
#include "desktop/src/states.h"

namespace commands {

struct BatchInputDto {
  std::string path;
  std::string file_name;  // empty when the path has none or it is not UTF-8
  std::string to_json() const;
  bool operator==(const BatchInputDto&) const = default;
};

// The compact JSON payload of one event, a deep copy of it.
std::string batch_event_json(const batch::BatchEvent& event);
std::string batch_error_json(std::string_view message);

// Receives each event's JSON on the batch thread; what it cannot deliver it drops.
using BatchEventSender = std::function<void(std::string)>;
// The batch body: run_batch with the gathered engines, or a stand-in in tests.
using BatchBody = std::function<batch::BatchSummary(const vault::Vault&, const batch::BatchRequest&,
                                                    const std::atomic<bool>&, const batch::EventSink&)>;

struct BatchContext {
  Installation inst;
  states::BatchShared* batch = nullptr;
  states::NerShared* ner = nullptr;
  states::OcrShared* ocr = nullptr;
  BatchEventSender send;
  BatchBody body;  // empty: the real run with the engines start_batch gathered
};

std::vector<BatchInputDto> expand_batch_inputs(const std::vector<std::string>& paths);
// The number of files; the batch then runs on its own thread.
Answer<std::uint64_t> start_batch(const BatchContext& ctx, std::string_view matter_id,
                                  std::string_view preset, const std::vector<std::string>& paths,
                                  std::string_view ticks, bool restart);
void cancel_batch(states::BatchShared& batch);

}  // namespace commands
