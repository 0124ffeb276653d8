// The commands answered on the main loop during the dispatch. Every handler reads its arguments in
// the operation's order (with_args stops at the first bad one), calls one operation and answers its
// record or its error text. A few do something of their own: system_language, preset_info,
// cancel_task and cancel_batch.
#include "desktop/src/bin/desktop/handlers.h"

#include "desktop/src/bin/desktop/args.h"
#include "desktop/src/commands/info_cmd.h"
#include "desktop/src/commands/runner.h"
#include "desktop/src/commands/settings_cmd.h"
#include "desktop/src/host.h"
#include "desktop/src/models.h"
#include "desktop/src/pipeline/detect_doc.h"
#include "desktop/src/rulepack.h"
#include "desktop/src/usage_stats.h"

namespace shell::detail {

namespace {

using args::Count;
using args::Flag;
using args::OptText;
using args::Text;
using args::TextList;
using bridge::Invocation;
using std::optional;
using std::string;
using std::vector;

// The matter and word-list commands.
const Entry MATTERS[] = {
    {"list_matters", Runs::Main,
     [](const Context& c, Invocation& call) { respond(call, commands::list_matters(c.installation())); }},
    {"create_matter", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call, [&](string name, string style) { respond(call, commands::create_matter(c.installation(), name, style)); },
           Text{"name"}, Text{"style"});
     }},
    {"rename_matter", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call, [&](string id, string name) { respond(call, commands::rename_matter(c.installation(), id, name)); },
           Text{"matterId"}, Text{"name"});
     }},
    {"follow_documents", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call, [&](string id) { respond(call, commands::follow_documents(c.installation(), id)); },
           Text{"matterId"});
     }},
    {"delete_matter", Runs::Main,
     [](const Context& c, Invocation& call) {
       const auto& batch = state<states::BatchShared>(c, "batchShared");
       args::with_args(
           call, [&](string id) { respond(call, commands::delete_matter(c.installation(), batch, id)); },
           Text{"matterId"});
     }},
    {"get_date_shift", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call, [&](string id) { respond(call, commands::get_date_shift(c.installation(), id)); },
           Text{"matterId"});
     }},
    {"set_date_shift", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call, [&](string id, bool on) { respond(call, commands::set_date_shift(c.installation(), id, on)); },
           Text{"matterId"}, Flag{"enabled"});
     }},
    {"get_report_lang", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call, [&](string id) { respond(call, commands::get_report_lang(c.installation(), id)); },
           Text{"matterId"});
     }},
    {"set_report_lang", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call,
           [&](string id, optional<string> lang) {
             respond(call, commands::set_report_lang(c.installation(), id,
                                                     lang ? optional<std::string_view>(*lang) : std::nullopt));
           },
           Text{"matterId"}, OptText{"lang"});
     }},
    {"get_lexicon", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call, [&](string id) { respond(call, commands::get_lexicon(c.installation(), id)); }, Text{"matterId"});
     }},
    {"get_deny_terms", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call, [&](string id) { respond(call, commands::get_deny_terms(c.installation(), id)); },
           Text{"matterId"});
     }},
    {"add_deny_terms_cmd", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call,
           [&](string id, vector<string> terms, optional<string> kind) {
             respond(call, commands::add_deny_terms_cmd(c.installation(), id, terms,
                                                        kind ? optional<std::string_view>(*kind) : std::nullopt));
           },
           Text{"matterId"}, TextList{"terms"}, OptText{"kind"});
     }},
    {"set_deny_term_kind_cmd", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call,
           [&](string id, string term, optional<string> kind) {
             respond(call, commands::set_deny_term_kind_cmd(
                               c.installation(), id, term, kind ? optional<std::string_view>(*kind) : std::nullopt));
           },
           Text{"matterId"}, Text{"term"}, OptText{"kind"});
     }},
    {"add_allow_terms_cmd", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call,
           [&](string id, vector<string> terms) {
             respond(call, commands::add_allow_terms_cmd(c.installation(), id, terms));
           },
           Text{"matterId"}, TextList{"terms"});
     }},
    {"remove_lexicon_term_cmd", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call,
           [&](string id, string list, string term) {
             respond(call, commands::remove_lexicon_term_cmd(c.installation(), id, list, term));
           },
           Text{"matterId"}, Text{"list"}, Text{"term"});
     }},
    {"clear_lexicon_cmd", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call, [&](string id, string list) { respond(call, commands::clear_lexicon_cmd(c.installation(), id, list)); },
           Text{"matterId"}, Text{"list"});
     }},
    {"get_global_allow_terms", Runs::Main,
     [](const Context& c, Invocation& call) { respond(call, commands::get_global_allow_terms(c.installation())); }},
    {"add_global_allow_terms_cmd", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call,
           [&](vector<string> terms) { respond(call, commands::add_global_allow_terms_cmd(c.installation(), terms)); },
           TextList{"terms"});
     }},
    {"remove_global_allow_term_cmd", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call, [&](string term) { respond(call, commands::remove_global_allow_term_cmd(c.installation(), term)); },
           Text{"term"});
     }},
    {"clear_global_allow_terms_cmd", Runs::Main,
     [](const Context& c, Invocation& call) {
       respond(call, commands::clear_global_allow_terms_cmd(c.installation()));
     }},
};

// Information, languages and the two cancels.
const Entry GENERAL[] = {
    {"app_info", Runs::Main,
     [](const Context& c, Invocation& call) { respond(call, commands::app_info(c.installation())); }},
    {"engine_probe", Runs::Main,
     [](const Context&, Invocation& call) {
       args::with_args(call, [&](string sample) { respond(call, commands::engine_probe(sample)); }, Text{"sample"});
     }},
    {"preset_info", Runs::Main,
     [](const Context&, Invocation& call) {
       args::with_args(
           call,
           [&](string preset) {
             auto labels = pipeline::preset_excluded_labels(preset);
             if (!labels) return call.reply.fail_text(labels.error());
             call.reply.ok(json_of(vector<string>(labels->begin(), labels->end())));
           },
           Text{"preset"});
     }},
    // The page keeps its own language choice: the system's is never consulted.
    {"system_language", Runs::Main, [](const Context&, Invocation& call) { call.reply.ok("null"); }},
    {"set_ui_language", Runs::Main,
     [](const Context&, Invocation& call) {
       args::with_args(
           call,
           [&](string lang) {
             commands::set_ui_language(lang);
             call.reply.ok("null");
           },
           Text{"lang"});
     }},
    {"verify_report", Runs::Main,
     [](const Context&, Invocation& call) {
       args::with_args(call, [&](string path) { respond(call, commands::verify_report(path)); }, Text{"path"});
     }},
    {"third_party_notices", Runs::Main,
     [](const Context& c, Invocation& call) { respond(call, host::third_party_notices(c.handle.app)); }},
    {"cancel_task", Runs::Main,
     [](const Context& c, Invocation& call) {
       commands::cancel_task(state<states::TaskShared>(c, "tasks"));
       call.reply.ok("null");
     }},
    {"cancel_batch", Runs::Main,
     [](const Context& c, Invocation& call) {
       commands::cancel_batch(state<states::BatchShared>(c, "batchShared"));
       call.reply.ok("null");
     }},
};

// Models, the PDF engine and the rule packs.
const Entry ENGINES[] = {
    {"get_ner_status", Runs::Main,
     [](const Context& c, Invocation& call) {
       respond(call, models::get_ner_status(c.handle.app, state<states::NerShared>(c, "shared")));
     }},
    {"configure_ner", Runs::Main,
     [](const Context& c, Invocation& call) {
       auto& ner = state<states::NerShared>(c, "shared");
       args::with_args(
           call,
           [&](optional<string> dir, optional<string> dylib, bool disabled) {
             respond(call, models::configure_ner(c.handle.app, ner, dir, dylib, disabled));
           },
           OptText{"modelDir"}, OptText{"ortDylib"}, Flag{"disabled"});
     }},
    {"get_ocr_status", Runs::Main,
     [](const Context& c, Invocation& call) {
       respond(call, models::get_ocr_status(c.handle.app, state<states::OcrShared>(c, "shared")));
     }},
    {"configure_ocr", Runs::Main,
     [](const Context& c, Invocation& call) {
       auto& ocr = state<states::OcrShared>(c, "shared");
       args::with_args(
           call,
           [&](optional<string> dir, bool disabled) {
             respond(call, models::configure_ocr(c.handle.app, ocr, dir, disabled));
           },
           OptText{"modelDir"}, Flag{"disabled"});
     }},
    {"get_pdf_status", Runs::Main,
     [](const Context& c, Invocation& call) { respond(call, models::get_pdf_status(c.handle.app)); }},
    {"configure_pdf", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call, [&](optional<string> library) { respond(call, models::configure_pdf(c.handle.app, library)); },
           OptText{"library"});
     }},
    {"set_pdf_raster_only", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call, [&](bool on) { respond(call, models::set_pdf_raster_only(c.handle.app, on)); }, Flag{"enabled"});
     }},
    {"rule_pack_status", Runs::Main,
     [](const Context& c, Invocation& call) {
       respond(call, rulepack::rule_pack_status(c.handle.app, state<states::RulesShared>(c, "shared")));
     }},
    {"import_rule_pack", Runs::Main,
     [](const Context& c, Invocation& call) {
       auto& rules = state<states::RulesShared>(c, "shared");
       args::with_args(
           call, [&](string path) { respond(call, rulepack::import_rule_pack(c.handle.app, rules, path)); },
           Text{"path"});
     }},
    {"reset_rule_pack", Runs::Main,
     [](const Context& c, Invocation& call) {
       respond(call, rulepack::reset_rule_pack(c.handle.app, state<states::RulesShared>(c, "shared")));
     }},
    {"import_overlay_pack", Runs::Main,
     [](const Context& c, Invocation& call) {
       auto& rules = state<states::RulesShared>(c, "shared");
       args::with_args(
           call, [&](string path) { respond(call, rulepack::import_overlay_pack(c.handle.app, rules, path)); },
           Text{"path"});
     }},
    {"remove_overlay_pack", Runs::Main,
     [](const Context& c, Invocation& call) {
       respond(call, rulepack::remove_overlay_pack(c.handle.app, state<states::RulesShared>(c, "shared")));
     }},
};

// Settings, usage records and the hand-off to the outside.
const Entry SETTINGS[] = {
    {"get_update_settings", Runs::Main,
     [](const Context& c, Invocation& call) { respond(call, updater::update_settings_dto(c.handle.app)); }},
    {"set_update_settings", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call,
           [&](optional<string> endpoint, bool auto_check) {
             respond(call, updater::set_update_settings(c.handle.app, endpoint, auto_check));
           },
           OptText{"endpoint"}, Flag{"autoCheck"});
     }},
    {"get_eml_policy", Runs::Main,
     [](const Context& c, Invocation& call) { respond(call, commands::get_eml_policy(c.installation())); }},
    {"set_eml_policy", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call,
           [&](std::uint64_t depth, vector<string> types) {
             respond(call, commands::set_eml_policy(c.installation(), depth, types));
           },
           Count{"maxDepth"}, TextList{"types"});
     }},
    {"get_keep_chart_data", Runs::Main,
     [](const Context& c, Invocation& call) { respond(call, commands::get_keep_chart_data(c.installation())); }},
    {"set_keep_chart_data", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call, [&](bool keep) { respond(call, commands::set_keep_chart_data(c.installation(), keep)); },
           Flag{"keep"});
     }},
    {"get_usage_stats", Runs::Main,
     [](const Context& c, Invocation& call) { respond(call, usage_stats::get_usage_stats(c.handle.app)); }},
    {"set_usage_stats", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call, [&](bool on) { respond(call, usage_stats::set_usage_stats(c.handle.app, on)); }, Flag{"enabled"});
     }},
    {"export_usage_stats", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call, [&](string path) { respond(call, usage_stats::export_usage_stats(c.handle.app, path)); },
           Text{"path"});
     }},
    {"clear_usage_stats", Runs::Main,
     [](const Context& c, Invocation& call) { respond(call, usage_stats::clear_usage_stats(c.handle.app)); }},
    {"get_handoff", Runs::Main,
     [](const Context& c, Invocation& call) { respond(call, handoff::get_handoff(c.handle.app)); }},
    {"set_handoff_endpoint", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call, [&](optional<string> endpoint) { respond(call, handoff::set_handoff_endpoint(c.handle.app, endpoint)); },
           OptText{"endpoint"});
     }},
    {"send_to_zoreradi", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call,
           [&](string output) {
             respond(call, handoff::send_to_zoreradi(c.handle.app, output, c.system_launcher()));
           },
           Text{"outputPath"});
     }},
    {"open_output", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call, [&](string output) { respond(call, handoff::open_output(output, c.system_launcher())); },
           Text{"outputPath"});
     }},
    {"reveal_output", Runs::Main,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call, [&](string output) { respond(call, handoff::reveal_output(output, c.system_launcher())); },
           Text{"outputPath"});
     }},
};

}  // namespace

std::vector<Entry> sync_entries() {
  std::vector<Entry> out;
  for (const auto& e : GENERAL) out.push_back(e);
  for (const auto& e : MATTERS) out.push_back(e);
  for (const auto& e : ENGINES) out.push_back(e);
  for (const auto& e : SETTINGS) out.push_back(e);
  return out;
}

}  // namespace shell::detail
