#include "desktop/src/batch/summary.h"

// The texts of the Word and PDF summaries are one table, a row per text and a column per message
// language, so that a language cannot miss a text. Placeholders in braces ("{done}", "{n}", "{note}")
// are filled by name.

#include <sys/stat.h>

#include <cstdio>
#include <string_view>

#include "desktop/src/host.h"
#include "desktop/src/messages.h"
#include "desktop/src/pipeline/load.h"
#include "engine/src/dates.h"
#include "engine/src/report_pdf.h"
#include "engine/src/unicode.h"

namespace batch {

namespace fs = std::filesystem;

namespace {

enum Text : std::size_t {
  LETTERHEAD,
  TITLE,
  INTRO,
  MATTER,
  PRESET,
  TICKS,
  TICKS_AUTO,
  TICKS_ALL,
  START,
  FINISH,
  RESULT,
  RESULT_SENTENCE,
  PER_FILE,
  COL_FILE,
  COL_STATUS,
  COL_FINDINGS,
  COL_REPLACED,
  COL_REVIEW,
  COL_OUTPUT,
  COL_NOTE,
  ST_DONE,
  ST_FAILED,
  ST_CANCELLED,
  ST_REFUSED,
  ST_SKIPPED,
  RULE_PACK,
  OVERLAY,
  RESUME,
  MANIFEST,
  REPORT_ID,
  COL_PERSON,
  COL_ORG,
  COL_ADDRESS,
  COL_CODE,
  COL_OTHER,
  REPORT_ID_VALUE,
  R_RESTART,
  R_RULES,
  R_APP,
  R_SETTINGS,
  R_UNREADABLE,
  R_SKIPPED,
  R_NOTHING,
  R_NOT_WRITTEN,
  TEXT_COUNT
};

using Row = std::array<std::string_view, 4>;  // zh, en, es, fr

// clang-format off
constexpr std::array<Row, TEXT_COUNT> TEXTS = {{
    // LETTERHEAD: letterhead
    {{"Diva Zarudo · 批量处理", "Diva Zarudo · Batch", "Diva Zarudo · Lote", "Diva Zarudo · Lot"}},
    // TITLE: title
    {{"批量脱敏汇总", "Batch redaction summary", "Resumen de anonimización por lotes", "Synthèse de l'anonymisation par lot"}},
    // INTRO: intro (small print under the title)
    {{"本汇总不含任何文档内容：只记录文件名、数量与处理结果。每个文件旁另有各自的签名报告。", "This summary carries no document content: file names, counts and outcomes only. Each file has its own signed report beside it.", "Este resumen no contiene texto de los documentos: solo nombres de archivo, recuentos y resultados. Cada archivo tiene su propio informe firmado al lado.", "Cette synthèse ne contient aucun texte des documents : noms de fichiers, décomptes et résultats seulement. Chaque fichier a son propre rapport signé à côté."}},
    // MATTER: line label: matter
    {{"案件", "Matter", "Asunto", "Dossier"}},
    // PRESET: line label: preset
    {{"处理方式", "Preset", "Modo", "Mode"}},
    // TICKS: line label: ticks
    {{"替换口径", "What is replaced", "Qué se sustituye", "Ce qui est remplacé"}},
    // TICKS_AUTO: ticks value when the run ticks automatically
    {{"只替换默认设为替换的命中（规则、必脱敏词表与高置信模型命中）", "Hits set to Replace by default only (rules, the must-redact list, confident model hits)", "Solo las coincidencias que se sustituyen por defecto (reglas, lista obligatoria, modelo con alta confianza)", "Seulement les occurrences remplacées par défaut (règles, liste obligatoire, modèle à forte confiance)"}},
    // TICKS_ALL: ticks value when the run ticks every finding
    {{"所有命中一并替换（含待审命中）", "Every hit (needs-review hits included)", "Todas las coincidencias (incluidas las pendientes de revisión)", "Toutes les occurrences (y compris celles à relire)"}},
    // START: line label: start
    {{"开始", "Started", "Inicio", "Début"}},
    // FINISH: line label: finish
    {{"结束", "Finished", "Fin", "Fin"}},
    // RESULT: line label: result
    {{"结果", "Result", "Resultado", "Résultat"}},
    // RESULT_SENTENCE: result sentence
    {{"完成 {done} 个，跳过 {skipped} 个（上次已完成），失败 {failed} 个，取消 {cancelled} 个，共 {total} 个", "{done} done, {skipped} skipped (done last time), {failed} failed, {cancelled} cancelled, {total} in all", "{done} completados, {skipped} omitidos (hechos la última vez), {failed} fallidos, {cancelled} cancelados, {total} en total", "{done} terminés, {skipped} ignorés (faits la dernière fois), {failed} en échec, {cancelled} annulés, {total} au total"}},
    // PER_FILE: heading of the per-file table
    {{"逐文件", "Per file", "Por archivo", "Par fichier"}},
    // COL_FILE: column: file
    {{"文件", "File", "Archivo", "Fichier"}},
    // COL_STATUS: column: status
    {{"状态", "Status", "Estado", "État"}},
    // COL_FINDINGS: column: findings
    {{"命中", "Hits", "Coincidencias", "Occurrences"}},
    // COL_REPLACED: column: replaced
    {{"替换", "Replaced", "Sustituidas", "Remplacées"}},
    // COL_REVIEW: column: left for review
    {{"待审未替换", "Left for review", "Pendientes de revisión", "Laissées à relire"}},
    // COL_OUTPUT: column: output
    {{"产物", "Output", "Resultado", "Sortie"}},
    // COL_NOTE: column: note
    {{"说明", "Note", "Nota", "Note"}},
    // ST_DONE: status: done
    {{"完成", "done", "completado", "terminé"}},
    // ST_FAILED: status: failed
    {{"失败", "failed", "fallido", "échec"}},
    // ST_CANCELLED: status: cancelled
    {{"取消", "cancelled", "cancelado", "annulé"}},
    // ST_REFUSED: status: refused
    {{"拒写", "refused", "rechazado", "refusé"}},
    // ST_SKIPPED: status: skipped
    {{"跳过（上次已完成）", "skipped (done last time)", "omitido (hecho la última vez)", "ignoré (fait la dernière fois)"}},
    // RULE_PACK: line label: rule pack
    {{"规则包版本", "Rule pack", "Paquete de reglas", "Paquet de règles"}},
    // OVERLAY: line label: overlay
    {{"叠加规则包", "Overlay rule pack", "Paquete de reglas superpuesto", "Jeu de règles complémentaire"}},
    // RESUME: line label: resume
    {{"续跑", "Resume", "Reanudación", "Reprise"}},
    // MANIFEST: heading of the manifest table
    {{"批次清单", "Batch manifest", "Manifiesto del lote", "Manifeste du lot"}},
    // REPORT_ID: line label and manifest column: report id
    {{"报告 ID", "Report ID", "ID informe", "ID rapport"}},
    // COL_PERSON: manifest column: person
    {{"人名", "Pers.", "Pers.", "Pers."}},
    // COL_ORG: manifest column: organization
    {{"机构", "Org.", "Org.", "Org."}},
    // COL_ADDRESS: manifest column: address
    {{"地址", "Addr.", "Dom.", "Adr."}},
    // COL_CODE: manifest column: code name
    {{"代号", "Code", "Clave", "Code"}},
    // COL_OTHER: manifest column: other
    {{"其他", "Other", "Otros", "Autr."}},
    // REPORT_ID_VALUE: value of the report-id line
    {{"签名报告 json 文件的 sha256，清单里是前 12 位，后面五列是按类别的替换数量：人名、机构、地址、项目代号、其他。完整值和输入、产物的 sha256 在同名 json 汇总里。", "The sha256 of the signed report's JSON file; the manifest shows its first 12 characters, then the hits replaced by kind: person, organization, address, code name, other. The full value and the input's and output's sha256 are in the JSON summary of the same name.", "El sha256 del archivo JSON del informe firmado; el manifiesto muestra sus 12 primeros caracteres y después las sustituciones por tipo: persona, organización, domicilio, nombre en clave, otros. El valor completo y el sha256 de la entrada y del resultado están en el resumen JSON del mismo nombre.", "Le sha256 du fichier JSON du rapport signé ; le manifeste en montre les 12 premiers caractères, puis les remplacements par type : personne, organisation, adresse, nom de code, autres. La valeur complète et le sha256 de l'entrée et de la sortie sont dans la synthèse JSON du même nom."}},
    // R_RESTART: resume sentence: restart
    {{"已选全部重做：没有沿用上次的结果。", "Do every file again was chosen: nothing from the last run was reused.", "Se eligió hacer todos de nuevo: no se reutilizó nada de la última ejecución.", "Tout refaire a été choisi : rien n'a été repris de la dernière exécution."}},
    // R_RULES: resume sentence: reset, rules
    {{"规则包版本和上次不同，上次记下的结果没有沿用。", "The rule pack differs from last time: the results recorded then were not reused.", "El paquete de reglas es distinto de la última vez: no se reutilizaron los resultados registrados entonces.", "Le paquet de règles diffère de la dernière fois : les résultats enregistrés alors n'ont pas été repris."}},
    // R_APP: resume sentence: reset, app
    {{"应用版本和上次不同，上次记下的结果没有沿用。", "The app's version differs from last time: the results recorded then were not reused.", "La versión de la aplicación es distinta de la última vez: no se reutilizaron los resultados registrados entonces.", "La version de l'application diffère de la dernière fois : les résultats enregistrés alors n'ont pas été repris."}},
    // R_SETTINGS: resume sentence: reset, settings
    {{"处理设置和上次不同（案件、处理方式、替换口径、报告语言、PDF 处理方式、名字模型是否加载或案件词表），上次记下的结果没有沿用。", "The settings differ from last time (matter, preset, ticks, report language, PDF mode, whether the name model was loaded, or the matter's word lists): the results recorded then were not reused.", "La configuración es distinta de la última vez (asunto, modo, lo que se sustituye, idioma del informe, modo PDF, si se cargó el modelo de nombres o las listas del asunto): no se reutilizaron los resultados registrados entonces.", "Les réglages diffèrent de la dernière fois (dossier, mode, ce qui est remplacé, langue du rapport, mode PDF, chargement du modèle de noms ou listes du dossier) : les résultats enregistrés alors n'ont pas été repris."}},
    // R_UNREADABLE: resume sentence: reset, unreadable
    {{"上次的续跑记录读不出来，那些结果没有沿用。", "A resume record from last time could not be read: its results were not reused.", "No se pudo leer un registro de reanudación de la última vez: no se reutilizaron sus resultados.", "Un enregistrement de reprise de la dernière fois est illisible : ses résultats n'ont pas été repris."}},
    // R_SKIPPED: resume sentence: skipped
    {{"{n} 个文件上次已完成且没有变化，这次跳过。", "Files done last time and unchanged, skipped: {n}.", "Archivos hechos la última vez y sin cambios, omitidos: {n}.", "Fichiers faits la dernière fois et inchangés, ignorés : {n}."}},
    // R_NOTHING: resume sentence: nothing reused
    {{"没有可沿用的上次结果，没有文件被跳过。", "Nothing from an earlier run to reuse: no file was skipped.", "Nada de una ejecución anterior que reutilizar: no se omitió ningún archivo.", "Rien à reprendre d'une exécution précédente : aucun fichier ignoré."}},
    // R_NOT_WRITTEN: resume sentence: record not written
    {{"续跑记录没能写下（{note}），下次这些文件会重新处理。", "The resume record could not be written ({note}); the next run does those files again.", "No se pudo escribir el registro de reanudación ({note}); la próxima ejecución hará esos archivos de nuevo.", "L'enregistrement de reprise n'a pas pu être écrit ({note}) ; la prochaine exécution refera ces fichiers."}},
}};
// clang-format on
static_assert(!TEXTS[TEXT_COUNT - 1][3].empty(), "a row per text");

// Between a line's label and its value, and between the resume sentences.
constexpr Row SEPARATOR = {"：", ": ", ": ", " : "};
constexpr Row JOINER = {"", " ", " ", " "};

struct Words {
  std::size_t lang;
  std::string_view operator()(Text t) const { return TEXTS[t][lang]; }
};

std::string replace_all(std::string_view text, std::string_view mark, std::string_view value) {
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t found = text.find(mark, at);
    if (found == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, found - at));
    out.append(value);
    at = found + mark.size();
  }
}

struct CivilTime {
  dates::Civil date;
  unsigned hour, minute, second;
};

CivilTime clock_of(std::uint64_t unix_seconds) {
  const std::uint64_t day_seconds = unix_seconds % 86400;
  return {dates::civil_from_days(static_cast<std::int64_t>(unix_seconds / 86400)),
          static_cast<unsigned>(day_seconds / 3600), static_cast<unsigned>(day_seconds / 60 % 60),
          static_cast<unsigned>(day_seconds % 60)};
}

// The last component of a path text; "" when it has none (a root, "..").
std::string last_component(std::string_view path_text) {
  std::string last;
  for (const fs::path& part : fs::path(path_text)) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    last = text;
  }
  if (last == "/" || last == ".." || !unicode::is_valid_utf8(last)) return {};
  return last;
}

void cut(std::optional<std::string>& path_text) {
  if (path_text) path_text = last_component(*path_text);
}

// An item's error without its input's folder: the input's own path becomes `name`, and every path
// under the input's folder (its outputs and reports, "/cases/Smith/Redacted/Reports/x.json: File
// exists") keeps only the part below that folder, whose name may hold a value the outputs hide.
void drop_folder(std::optional<std::string>& error, const std::string& input, const std::string& name) {
  if (!error || input.empty()) return;
  std::string text = replace_all(*error, input, name);
  const std::string folder = host::display(fs::path(input).parent_path());
  if (!folder.empty() && folder != "/") text = replace_all(text, folder + "/", "");
  error = std::move(text);
}

std::string status_cell(const Words& w, const BatchItem& item) {
  switch (item.status) {
    case ItemStatus::Done:
      return std::string(w(ST_DONE));
    case ItemStatus::Failed:
      return std::string(w(item.refusal_summary ? ST_REFUSED : ST_FAILED));
    case ItemStatus::Cancelled:
      return std::string(w(ST_CANCELLED));
    case ItemStatus::Skipped:
      return std::string(w(ST_SKIPPED));
  }
  return {};
}

std::string output_cell(const BatchItem& item) {
  return item.output_path ? last_component(*item.output_path) : std::string();
}

// The first `count` characters of a text (whole when shorter).
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) at += unicode::decode_at(text, at).len;
  return std::string(text.substr(0, at));
}

std::string resume_line(const Words& w, const BatchSummary& s) {
  std::vector<std::string> sentences;
  if (s.restart) {
    sentences.emplace_back(w(R_RESTART));
  } else {
    if (s.skipped > 0) sentences.push_back(replace_all(w(R_SKIPPED), "{n}", std::to_string(s.skipped)));
    if (s.resume_reset) {
      const std::string& reset = *s.resume_reset;
      sentences.emplace_back(w(reset == "rules"      ? R_RULES
                               : reset == "app"      ? R_APP
                               : reset == "settings" ? R_SETTINGS
                                                     : R_UNREADABLE));
    }
    if (sentences.empty()) sentences.emplace_back(w(R_NOTHING));
  }
  if (s.resume_note) sentences.push_back(replace_all(w(R_NOT_WRITTEN), "{note}", *s.resume_note));
  std::string out;
  for (const std::string& sentence : sentences) {
    if (!out.empty()) out.append(JOINER[w.lang]);
    out += sentence;
  }
  return out;
}

}  // namespace

std::optional<SummaryFolder> summary_folder(const std::optional<fs::path>& requested,
                                            const std::vector<fs::path>& inputs) {
  if (requested) return SummaryFolder{*requested, false};
  if (inputs.empty()) return std::nullopt;
  return SummaryFolder{pipeline::output_folder(inputs.front()) / "Reports", true};
}

std::string stamp(std::uint64_t unix_seconds) {
  const CivilTime c = clock_of(unix_seconds);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld%02u%02u-%02u%02u%02u", static_cast<long long>(c.date.year),
                c.date.month, c.date.day, c.hour, c.minute, c.second);
  return buf;
}

std::string utc_text(std::uint64_t unix_seconds) {
  const CivilTime c = clock_of(unix_seconds);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u UTC", static_cast<long long>(c.date.year),
                c.date.month, c.date.day, c.hour, c.minute, c.second);
  return buf;
}

std::array<fs::path, 3> summary_names(const fs::path& folder, std::uint64_t started_unix) {
  const std::string first = "zoreradi-batch-" + stamp(started_unix);
  std::string base = first;
  // Taken while anything (a dangling link too) is there; a name that cannot be tested counts as free,
  // so that an unreadable folder ends the search and its write reports why.
  struct stat st {};
  for (std::uint64_t n = 2; ::lstat((folder / (base + ".json")).c_str(), &st) == 0; ++n)
    base = first + "-" + std::to_string(n);
  return {folder / (base + ".json"), folder / (base + ".docx"), folder / (base + ".pdf")};
}

BatchSummary neutral_summary(const BatchSummary& summary) {
  BatchSummary copy = summary;
  std::uint64_t n = 0;
  for (BatchItem& item : copy.items) {
    ++n;
    std::string name;
    if (item.report_name) {
      name = *item.report_name;
    } else {
      name = "file-" + std::to_string(n);
      if (const std::string extension = pipeline::extension_of(item.file_name); !extension.empty())
        name += "." + extension;
    }
    drop_folder(item.error, item.path, name);
    item.path = name;
    item.file_name = name;
    item.relative_path = name;
    item.name_change.reset();
    cut(item.output_path);
    cut(item.report_json_path);
    cut(item.report_docx_path);
    cut(item.report_pdf_path);
  }
  cut(copy.summary_json_path);
  cut(copy.summary_docx_path);
  cut(copy.summary_pdf_path);
  return copy;
}

report_docx::SimpleDoc summary_doc(const BatchSummary& s) {
  const Words w{messages::lang()};
  report_docx::SimpleDoc doc;
  doc.product = w(LETTERHEAD);
  doc.title = w(TITLE);
  doc.intro = w(INTRO);
  doc.separator = SEPARATOR[w.lang];

  auto line = [&](Text label, std::string value) {
    doc.rows.emplace_back(std::string(w(label)), std::move(value));
  };
  line(MATTER, s.matter_id);
  line(PRESET, s.preset);
  line(TICKS, std::string(w(s.ticks == BatchTicks::All ? TICKS_ALL : TICKS_AUTO)));
  line(START, utc_text(s.started_unix));
  line(FINISH, utc_text(s.finished_unix));
  line(RULE_PACK, s.rules_version);
  if (s.overlay_id && s.overlay_version) line(OVERLAY, *s.overlay_id + " " + *s.overlay_version);
  std::string result(w(RESULT_SENTENCE));
  result = replace_all(result, "{done}", std::to_string(s.done));
  result = replace_all(result, "{skipped}", std::to_string(s.skipped));
  result = replace_all(result, "{failed}", std::to_string(s.failed));
  result = replace_all(result, "{cancelled}", std::to_string(s.cancelled));
  result = replace_all(result, "{total}", std::to_string(s.total));
  line(RESULT, std::move(result));
  line(RESUME, resume_line(w, s));
  line(REPORT_ID, std::string(w(REPORT_ID_VALUE)));

  report_docx::SimpleTable per_file;
  per_file.title = w(PER_FILE);
  for (Text t : {COL_FILE, COL_STATUS, COL_FINDINGS, COL_REPLACED, COL_REVIEW, COL_OUTPUT, COL_NOTE})
    per_file.headers.emplace_back(w(t));
  per_file.widths = {2100, 900, 700, 700, 900, 2000, 1726};
  for (const BatchItem& item : s.items)
    per_file.rows.push_back({item.file_name, status_cell(w, item), std::to_string(item.detections),
                             std::to_string(item.replaced), std::to_string(item.review_left),
                             output_cell(item), item.error.value_or("")});

  report_docx::SimpleTable manifest;
  manifest.title = w(MANIFEST);
  manifest.headers.emplace_back("#");
  for (Text t :
       {COL_FILE, COL_STATUS, COL_OUTPUT, REPORT_ID, COL_PERSON, COL_ORG, COL_ADDRESS, COL_CODE, COL_OTHER})
    manifest.headers.emplace_back(w(t));
  manifest.widths = {350, 1400, 1026, 1400, 1450, 680, 680, 680, 680, 680};
  std::uint64_t n = 0;
  for (const BatchItem& item : s.items)
    manifest.rows.push_back({std::to_string(++n), item.relative_path, status_cell(w, item), output_cell(item),
                             item.report_id ? first_chars(*item.report_id, 12) : std::string(),
                             std::to_string(item.counts.person), std::to_string(item.counts.organization),
                             std::to_string(item.counts.address), std::to_string(item.counts.codename),
                             std::to_string(item.counts.other)});

  doc.tables = {std::move(per_file), std::move(manifest)};
  return doc;
}

void write_summary(BatchSummary& summary, const std::optional<SummaryFolder>& folder, unsigned mode) {
  if (!folder) return;
  const auto names = summary_names(folder->path, summary.started_unix);
  summary.summary_json_path = host::display(names[0]);
  summary.summary_docx_path = host::display(names[1]);
  summary.summary_pdf_path = host::display(names[2]);

  auto fail = [&](std::string note) {
    summary.summary_json_path.reset();
    summary.summary_docx_path.reset();
    summary.summary_pdf_path.reset();
    summary.summary_note = std::move(note);
  };
  if (folder->create) {
    // Like the outputs' own Reports folder: never through a link, which would put the files wherever
    // it points.
    const fs::path no_links[] = {folder->path.parent_path(), folder->path};
    if (auto made = host::make_output_folder(folder->path, no_links); !made) return fail(made.error());
  }
  host::remove_dead_temporaries(folder->path, host::ANY_TARGET);  // what a killed run left
  const BatchSummary neutral = neutral_summary(summary);
  if (auto written = host::write_replace(names[0], to_json(neutral, true), mode); !written)
    return fail(written.error());
  if (auto written = host::write_replace(names[1], report_docx::render_simple(summary_doc(neutral)), mode);
      !written)
    return fail(written.error());
  if (auto written = host::write_replace(
          names[2], report_pdf::render_simple(summary_doc(neutral), neutral.finished_unix), mode);
      !written)
    return fail(written.error());
}

}  // namespace batch
