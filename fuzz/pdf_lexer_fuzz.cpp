// The content-stream lexer and interpreter on arbitrary bytes: operations come in stream order with
// ranges inside the data that never overlap, a BI's data lies inside its own range, every number
// written back by write_num reads again as a number, and the interpreter (no resources, so no
// fonts) runs the operations without a crash. The fuzzing build has no interpreter (ZR_NO_QPDF:
// qpdf's headers do not compile with clang there); the replay in the test build runs it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/src/pdf/lexer.h"
#ifndef ZR_NO_QPDF
#include "engine/src/pdf/interp.h"
#endif

namespace {

void check_number_round_trip([[maybe_unused]] double v) {
#ifndef ZR_NO_QPDF
  std::string out;
  pdf::interp::write_num(out, v);
  auto ops = pdf::lexer::parse(out + " n");
  if (!ops || ops->size() != 1 || (*ops)[0].operands.size() != 1 ||
      !(*ops)[0].operands[0].is(pdf::lexer::OperandKind::Number)) {
    std::abort();
  }
#endif
}

void walk(const pdf::lexer::Operand& o) {
  if (o.is(pdf::lexer::OperandKind::Number)) check_number_round_trip(o.number);
  for (const auto& item : o.items) walk(item);
  for (const auto& [key, value] : o.entries) walk(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto ops = pdf::lexer::parse(in);
  if (!ops) return 0;
  std::size_t at = 0;
  for (const auto& op : *ops) {
    if (op.start < at || op.end <= op.start || op.end > in.size()) std::abort();
    if (op.inline_data) {
      const auto [first, second] = *op.inline_data;
      if (op.op != "BI" || first > second || first < op.start || second > op.end) std::abort();
    }
    if (in.substr(op.end - (op.op == "BI" ? 2 : op.op.size()), op.op == "BI" ? 2 : op.op.size()) !=
        (op.op == "BI" ? "EI" : op.op)) {
      std::abort();
    }
    for (const auto& operand : op.operands) walk(operand);
    at = op.end;
  }
#ifndef ZR_NO_QPDF
  pdf::interp::Interpreter interp;
  interp.analysis.streams[pdf::interp::StreamKey::page()] = std::string(in);
  (void)interp.run(pdf::interp::StreamKey::page(), *ops, std::nullopt, pdf::interp::GState{}, 0);
  for (const auto& show : interp.analysis.shows) {
    if (show.end > in.size() || !show.glyphs.empty()) std::abort();  // no fonts, so no glyphs
  }
#endif
  return 0;
}
