// The commands "refill" (a produced file's placeholders turned back into the matter's values, written
// as a new ".refilled." copy in "Restored") and "verify" (a report's signature checked).
//
// Refill refuses a file holding placeholders the matter never gave out unless --anyway: such a file
// most likely belongs to another matter, and refilling it would put this matter's names in the wrong
// places. Verify opens no vault; anything but a valid signature ends with exit code 5.

#include "desktop/src/bin/cli/cli.h"

#include "desktop/src/messages.h"
#include "desktop/src/pipeline/load.h"
#include "desktop/src/pipeline/refill_doc.h"
#include "engine/src/report.h"

namespace cli {

namespace {

std::unexpected<CliError> failure(ErrorKind kind, std::string message) {
  return std::unexpected(CliError{kind, std::move(message)});
}

}  // namespace

Result<> cmd_refill(Ctx& ctx, const Args& args) {
  auto input = input_file(args);
  if (!input) return std::unexpected(input.error());
  auto vault = ctx.vault();
  if (!vault) return std::unexpected(vault.error());
  auto meta = matter_option(*vault, args);
  if (!meta) return std::unexpected(meta.error());
  auto unread = pipeline::refill_unread(*vault, meta->id, *input);
  if (!unread) return failure(ErrorKind::Pipeline, unread.error());
  if (!unread->empty() && !args.flag("anyway"))
    return failure(ErrorKind::Pipeline, messages::refill_unread_refused(*unread));
  auto outcome = pipeline::refill(*vault, meta->id, *input);
  if (!outcome) return failure(ErrorKind::Pipeline, outcome.error());

  const std::string output = host::display(outcome->output_path);
  std::string text = output + "\n" + std::to_string(outcome->replaced) + " replaced, " +
                     std::to_string(outcome->distinct) + " distinct names";
  if (outcome->unrecorded > 0)
    text += "\n" + std::to_string(outcome->unrecorded) +
            " of them have no restore record and got the full name (sentences written after, or a file made "
            "before records)";
  ctx.print(text, Json{{"asWritten", outcome->as_written},
                       {"distinct", outcome->distinct},
                       {"output", output},
                       {"replaced", outcome->replaced},
                       {"unrecorded", outcome->unrecorded}});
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
  ctx.print(status + ": " + detail + "\noutput sha256 " + parsed->output.sha256,
            Json{{"appVersion", parsed->app_version},
                 {"createdUnix", parsed->created_unix},
                 {"detail", detail},
                 {"outputSha256", parsed->output.sha256},
                 {"status", status}});
  if (checked.status != report::Verification::Status::Valid)
    return failure(ErrorKind::Verify, "report " + status);
  return {};
}

}  // namespace cli
