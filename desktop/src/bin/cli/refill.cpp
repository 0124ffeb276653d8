// The commands "refill" (a produced file's placeholders turned back into the matter's values, written
// as a new ".refilled." copy in "Restored") and "verify" (a report's signature checked).
//
// Refill refuses a file holding placeholders the matter never gave out unless --anyway: such a file
// most likely belongs to another matter, and refilling it would put this matter's names in the wrong
// places. It refuses likewise a file holding the matter's own placeholders altered by an edit (case,
// brackets, blanks): they are not restored, and the user may have changed them on purpose. Verify opens no
// vault; it also looks for the output the report names beside it (in the folder above "Reports"), and
// anything but a valid signature over a report whose output is there byte for byte ends with exit
// code 5, the signature's status and the output's said both.
//
// Refill says on standard error, in the message language, how many shifted dates written in another
// form it put back and which it left as they stand; --json gives them as "datesPutBack" and
// "datesLeft".

#include "desktop/src/bin/cli/cli.h"

#include <cstdio>
#include <optional>

#include "desktop/src/messages.h"
#include "desktop/src/pipeline/load.h"
#include "desktop/src/pipeline/names.h"
#include "desktop/src/pipeline/refill_doc.h"
#include "engine/src/report.h"

namespace cli {

namespace {

std::unexpected<CliError> failure(ErrorKind kind, std::string message) {
  return std::unexpected(CliError{kind, std::move(message)});
}

// "text → placeholder (n)", n the paragraph or line from 1; no number for the file's name.
std::vector<std::string> altered_places(const std::vector<pipeline::AlteredPlaceholder>& altered) {
  std::vector<std::string> places;
  for (const auto& a : altered)
    places.push_back(a.text + " → " + a.placeholder +
                     (a.index ? " (" + std::to_string(*a.index + 1) + ")" : ""));
  return places;
}

}  // namespace

Result<> cmd_refill(Ctx& ctx, const Args& args) {
  auto input = input_file(args);
  if (!input) return std::unexpected(input.error());
  auto vault = ctx.vault();
  if (!vault) return std::unexpected(vault.error());
  auto meta = matter_option(*vault, args);
  if (!meta) return std::unexpected(meta.error());
  auto check = pipeline::refill_check(*vault, meta->id, *input);
  if (!check) return failure(ErrorKind::Pipeline, check.error());
  if (!args.flag("anyway")) {
    std::string refused;
    if (!check->unread.empty()) refused = messages::refill_unread_refused(check->unread);
    if (!check->altered.empty())
      refused +=
          (refused.empty() ? "" : "\n") + messages::refill_altered_refused(altered_places(check->altered));
    if (!refused.empty()) return failure(ErrorKind::Pipeline, refused);
  }
  auto outcome = pipeline::refill(*vault, meta->id, *input);
  if (!outcome) return failure(ErrorKind::Pipeline, outcome.error());

  const std::string output = host::display(outcome->output_path);
  std::string text = output + "\n" + std::to_string(outcome->replaced) + " replaced, " +
                     std::to_string(outcome->distinct) + " distinct names";
  if (outcome->unrecorded > 0)
    text += "\n" + std::to_string(outcome->unrecorded) +
            " of them have no restore record and got the full name (sentences written after, or a file made "
            "before records)";
  if (!outcome->altered.empty()) {
    const std::vector<std::string> places = altered_places(outcome->altered);
    text += "\n" + std::to_string(places.size()) + " altered substitute names were left as they stand: ";
    for (std::size_t i = 0; i < places.size(); ++i) text += (i ? ", " : "") + places[i];
  }
  Json altered = Json::array();
  for (const auto& a : outcome->altered)
    altered.push_back(Json{{"index", a.index ? Json(*a.index) : Json(nullptr)},
                           {"placeholder", a.placeholder},
                           {"text", a.text}});
  ctx.print(text, Json{{"altered", std::move(altered)},
                       {"asWritten", outcome->as_written},
                       {"datesLeft", outcome->dates_left},
                       {"datesPutBack", outcome->dates_put_back},
                       {"distinct", outcome->distinct},
                       {"output", output},
                       {"replaced", outcome->replaced},
                       {"unrecorded", outcome->unrecorded}});
  if (outcome->taken) {
    const std::string note = messages::restored_name_taken(host::display(*outcome->taken), output) + "\n";
    std::fwrite(note.data(), 1, note.size(), stderr);
  }
  // Shifted dates written in another form: how many came back, and those left to check by hand.
  std::string dates;
  if (outcome->dates_put_back > 0) dates += messages::refill_dates_put_back(outcome->dates_put_back) + "\n";
  if (!outcome->dates_left.empty()) dates += messages::refill_dates_left(outcome->dates_left) + "\n";
  std::fwrite(dates.data(), 1, dates.size(), stderr);
  return {};
}

Result<> cmd_verify(Ctx& ctx, const Args& args) {
  auto input = input_file(args);
  if (!input) return std::unexpected(input.error());
  auto bytes = pipeline::read_file(*input);
  if (!bytes) return input_error(bytes.error());
  auto parsed = report::RedactionReport::parse(*bytes);
  if (!parsed) return failure(ErrorKind::Verify, messages::report_invalid(parsed.error()));

  const report::Verification checked = parsed->verify();
  std::string status;
  std::string detail;
  switch (checked.status) {
    case report::Verification::Status::Valid:
      status = "valid";
      detail = checked.text;
      break;
    case report::Verification::Status::Invalid:
      status = "invalid";
      detail = checked.text;
      break;
    case report::Verification::Status::Unsigned:
      status = "unsigned";
      detail = messages::report_unsigned();
      break;
  }
  // The report vouches for one file: the output beside it must be that file, byte for byte.
  const std::filesystem::path output = pipeline::reported_output(*input, parsed->output.name);
  const pipeline::ReportedOutput found = pipeline::check_reported_output(output, parsed->output.sha256);
  std::string output_state = "matches";
  std::optional<std::string> output_note;
  if (found == pipeline::ReportedOutput::Missing) {
    output_state = "missing";
    output_note = messages::report_output_missing(host::display(output));
  } else if (found == pipeline::ReportedOutput::Differs) {
    output_state = "differs";
    output_note = messages::report_output_differs(host::display(output));
  }
  ctx.print(status + ": " + detail + "\noutput sha256 " + parsed->output.sha256 +
                (output_note ? "\n" + *output_note : std::string()),
            Json{{"appVersion", parsed->app_version},
                 {"createdUnix", parsed->created_unix},
                 {"detail", detail},
                 {"output", host::display(output)},
                 {"outputSha256", parsed->output.sha256},
                 {"outputState", output_state},
                 {"status", status}});
  if (checked.status != report::Verification::Status::Valid)
    return failure(ErrorKind::Verify, "report " + status);
  if (output_note) return failure(ErrorKind::Verify, *output_note);
  return {};
}

}  // namespace cli
