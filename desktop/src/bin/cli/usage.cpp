// The command "usage": the local usage records switched on or off, shown, exported as CSV or deleted.

#include "desktop/src/bin/cli/cli.h"

#include "desktop/src/usage_stats.h"

namespace cli {

namespace {

void print_status(const Ctx& ctx) {
  const usage_stats::UsageStatus s = usage_stats::status(ctx.host());
  std::string text = std::string("usage statistics: ") + (s.enabled ? "on" : "off") + "\n";
  text += std::to_string(s.files) + " files (" + std::to_string(s.written) + " written, " +
          std::to_string(s.refused) + " refused), " + std::to_string(s.batches) + " batches\n";
  if (s.first && s.last) text += "from " + *s.first + " to " + *s.last + " (UTC, to the hour)\n";
  if (!s.by_format.empty()) {
    text += "written by format: ";
    bool first = true;
    for (const auto& [format, count] : s.by_format) {
      text += (first ? "" : ", ") + format + " " + std::to_string(count);
      first = false;
    }
    text += "\n";
  }
  text += "records: " + s.path;
  Json formats = Json::object();
  for (const auto& [format, count] : s.by_format) formats[format] = count;
  const Json value = {{"batches", s.batches},
                      {"byFormat", std::move(formats)},
                      {"enabled", s.enabled},
                      {"files", s.files},
                      {"first", s.first ? Json(*s.first) : Json(nullptr)},
                      {"last", s.last ? Json(*s.last) : Json(nullptr)},
                      {"path", s.path},
                      {"refused", s.refused},
                      {"written", s.written}};
  ctx.print(text, value);
}

}  // namespace

Result<> cmd_usage(Ctx& ctx, const Args& args) {
  const std::string* word = args.word(0);
  if (!word || *word == "status") {
    print_status(ctx);
    return {};
  }
  if (*word == "on" || *word == "off") {
    if (auto set = usage_stats::set_enabled(ctx.host(), *word == "on"); !set) return input_error(set.error());
    print_status(ctx);
    return {};
  }
  if (*word == "clear") {
    if (!args.flag("yes")) return usage_error("usage clear deletes every usage record: add --yes");
    auto cleared = usage_stats::clear(ctx.host());
    if (!cleared) return input_error(cleared.error());
    ctx.print(std::to_string(*cleared) + " usage records deleted", Json{{"cleared", *cleared}});
    return {};
  }
  if (*word == "export") {
    const std::string* target = args.word(1);
    if (!target) return usage_error("usage export <file.csv>");
    auto rows = usage_stats::export_csv(ctx.host(), std::filesystem::path(*target));
    if (!rows) return input_error(rows.error());
    ctx.print(std::to_string(*rows) + " rows written to " + *target,
              Json{{"path", *target}, {"rows", *rows}});
    return {};
  }
  return usage_error("usage [on | off | status | export <file.csv> | clear --yes] (got " + *word + ")");
}

}  // namespace cli
