#include "engine/src/report_docx.h"

// The Word package is written as text: each building block returns a finished XML piece and the
// renderers concatenate them, with no whitespace between elements. Only `run` and `letterhead` take
// outside text, and both pass it through `esc`, so every other piece is fixed markup and numbers.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <variant>

#include "engine/src/labels.h"
#include "engine/src/unicode.h"
#include "engine/src/zipfile.h"

namespace report_docx {
namespace {

// clang-format off
constexpr ReportWords ZH{{{
    "zh",  // 0 language code of the table
    "Diva Zarudo",  // 1 product name (letterhead, page footer)
    "脱敏报告",  // 2 report title
    "本报告不含任何文档内容；隐藏内容条目仅以摘要值（sha256）与长度记录。以同名 .report.json 文件为准（含数字签名，可在应用内验证）。",  // 3 disclaimer paragraph
    "生成时间 (Unix)",  // 4 row label: creation time
    "应用版本",  // 5 row label: application version
    "规则包版本",  // 6 row label: rule-pack version
    "叠加规则包",  // 7 row label: overlay rule pack
    "占位符体例",  // 8 row label: placeholder style
    "处理方式",  // 9 row label: preset
    "本地识别模型",  // 10 row label: local recognition model
    "启用",  // 11 row value: yes (in use)
    "未启用",  // 12 row value: no (not used)
    "日期偏移",  // 13 row label: date shift
    "文件",  // 14 heading: files
    "输入",  // 15 label: input file
    "输出",  // 16 label: output file
    "字节",  // 17 unit after a byte count
    "处理统计",  // 18 heading: summary
    "替换 {r} 处 · 保留 {k} 处 · 涉及 {e} 个实体 · 清除隐藏内容 {h} 项",  // 19 summary line
    "审阅分级",  // 20 label: review levels
    "高 {hf} 项（替换 {hr}）· 待确认 {mf} 项（替换 {mr}）· 疑似误报 {lf} 项（替换 {lr}）",  // 21 review-level line
    "按类别",  // 22 heading: categories
    "类别",  // 23 column: category
    "替换",  // 24 column: replaced
    "保留",  // 25 column: kept
    "隐藏内容与文档痕迹",  // 26 heading: hidden content
    "类型",  // 27 column: kind
    "位置",  // 28 column: part
    "处理",  // 29 column: action
    "摘要",  // 30 column: digest
    "长度",  // 31 column: length
    "已清除",  // 32 action: cleaned
    "仅提示",  // 33 action: notice only
    "PDF 页面处理",  // 34 heading: PDF pages
    "真删除（保留文字层）{v} 页 · 光栅化 {r} 页",  // 35 page-count line
    "扫描页（文字来自 OCR，按图像涂盖并经 OCR 复扫）: 第 {p} 页",  // 36 scanned-pages line
    "复扫（OCR）在图像中读出设为替换的内容，所在整行已涂盖：{list}",  // 37 image-lines line
    "第 {p} 页 {n} 行",  // 38 one image-lines entry
    "、",  // 39 list separator
    "页",  // 40 column: page
    "原因码",  // 41 column: reason code
    "说明",  // 42 column: detail
    "按设置整体光栅化",  // 43 reason `forced`
    "文档无法按对象编辑",  // 44 reason `document`
    "页面内容无法解析",  // 45 reason `content`
    "字体宽度不可计算",  // 46 reason `font`
    "涂盖区域压在图像上",  // 47 reason `image`
    "待删文字位于复用的表单对象中",  // 48 reason `shared_form`
    "矢量结果未通过校验",  // 49 reason `verification`
    "扫描页（文字来自 OCR，按图像涂盖）",  // 50 reason `scanned`
    "页面上仍能读到已去除的内容（如跨行或大写的写法）",  // 51 reason `value_shown`
    "（",  // 52 opening bracket
    "）",  // 53 closing bracket
    "框内除替代文字外还剩 {n} 个字符",  // 54 page-check note, case 0
    "页面文字中仍能读到已去除的内容",  // 55 page-check note, case 1
    "框外有 {m} 个字符缺失、{v} 个字符移位",  // 56 page-check note, case 2
    "页面尺寸发生了变化",  // 57 page-check note, case 3
    "页面渲染结果的格式异常",  // 58 page-check note, case 4
    "框外有 {c} 个像素发生了变化（允许 {a} 个）",  // 59 page-check note, case 5
    "签名",  // 60 heading: signature
    "算法",  // 61 row label: algorithm
    "公钥",  // 62 row label: public key
    "：",  // 63 label–value separator
}}};
constexpr ReportWords EN{{{
    "en",  // 0 language code of the table
    "Diva Zarudo",  // 1 product name (letterhead, page footer)
    "Redaction report",  // 2 report title
    "This report contains no document content; hidden-content entries are recorded only as a digest (sha256) and a length. The .report.json file of the same name governs — it carries the digital signature and can be verified in the app.",  // 3 disclaimer paragraph
    "Created (Unix)",  // 4 row label: creation time
    "App version",  // 5 row label: application version
    "Rule pack version",  // 6 row label: rule-pack version
    "Overlay rule pack",  // 7 row label: overlay rule pack
    "Placeholder style",  // 8 row label: placeholder style
    "Profile",  // 9 row label: preset
    "Local recognition model",  // 10 row label: local recognition model
    "in use",  // 11 row value: yes (in use)
    "not used",  // 12 row value: no (not used)
    "Date shift",  // 13 row label: date shift
    "Files",  // 14 heading: files
    "Input",  // 15 label: input file
    "Output",  // 16 label: output file
    "bytes",  // 17 unit after a byte count
    "Summary",  // 18 heading: summary
    "{r} replaced · {k} kept · {e} entities · {h} hidden item(s) cleaned",  // 19 summary line
    "Review levels",  // 20 label: review levels
    "High {hf} (replaced {hr}) · To confirm {mf} (replaced {mr}) · Likely not sensitive {lf} (replaced {lr})",  // 21 review-level line
    "By category",  // 22 heading: categories
    "Category",  // 23 column: category
    "Replaced",  // 24 column: replaced
    "Kept",  // 25 column: kept
    "Hidden content and document traces",  // 26 heading: hidden content
    "Kind",  // 27 column: kind
    "Where",  // 28 column: part
    "Action",  // 29 column: action
    "Digest",  // 30 column: digest
    "Length",  // 31 column: length
    "cleaned",  // 32 action: cleaned
    "notice only",  // 33 action: notice only
    "PDF pages",  // 34 heading: PDF pages
    "{v} truly redacted (text layer kept) · {r} rasterized",  // 35 page-count line
    "Scanned pages (text from OCR, painted over as images and re-read by OCR): {p}",  // 36 scanned-pages line
    "Whole lines painted over where the OCR re-read read an item set to Replace inside an image: {list}",  // 37 image-lines line
    "page {p}, {n} line(s)",  // 38 one image-lines entry
    ", ",  // 39 list separator
    "Page",  // 40 column: page
    "Reason",  // 41 column: reason code
    "Detail",  // 42 column: detail
    "Rasterized as set (every page as an image)",  // 43 reason `forced`
    "The document could not be edited object by object",  // 44 reason `document`
    "The page content could not be parsed",  // 45 reason `content`
    "A font's character widths could not be computed",  // 46 reason `font`
    "A box to paint over sits on an image",  // 47 reason `image`
    "The text to remove sits in a form object used more than once",  // 48 reason `shared_form`
    "The edited page failed verification",  // 49 reason `verification`
    "Scanned page (text from OCR, painted over as an image)",  // 50 reason `scanned`
    "A removed value was still readable on the page (wrapped over lines or in capitals, say)",  // 51 reason `value_shown`
    " (",  // 52 opening bracket
    ")",  // 53 closing bracket
    "{n} characters other than the placeholder remain inside a box",  // 54 page-check note, case 0
    "a removed value is still readable in the page text",  // 55 page-check note, case 1
    "{m} characters outside the boxes are missing and {v} moved",  // 56 page-check note, case 2
    "the page size changed",  // 57 page-check note, case 3
    "the page rendered in an unexpected layout",  // 58 page-check note, case 4
    "{c} pixels outside the boxes changed ({a} allowed)",  // 59 page-check note, case 5
    "Signature",  // 60 heading: signature
    "Algorithm",  // 61 row label: algorithm
    "Public key",  // 62 row label: public key
    ": ",  // 63 label–value separator
}}};
constexpr ReportWords ES{{{
    "es",  // 0 language code of the table
    "Diva Zarudo",  // 1 product name (letterhead, page footer)
    "Informe de tratamiento",  // 2 report title
    "Este informe no contiene contenido del documento; el contenido oculto se registra únicamente mediante su resumen (sha256) y su longitud. Prevalece el archivo .report.json del mismo nombre, que lleva la firma digital y puede verificarse en la aplicación.",  // 3 disclaimer paragraph
    "Creado (Unix)",  // 4 row label: creation time
    "Versión de la aplicación",  // 5 row label: application version
    "Versión del paquete de reglas",  // 6 row label: rule-pack version
    "Paquete de reglas superpuesto",  // 7 row label: overlay rule pack
    "Estilo de sustitución",  // 8 row label: placeholder style
    "Perfil",  // 9 row label: preset
    "Modelo local de reconocimiento",  // 10 row label: local recognition model
    "en uso",  // 11 row value: yes (in use)
    "sin usar",  // 12 row value: no (not used)
    "Desplazamiento de fechas",  // 13 row label: date shift
    "Archivos",  // 14 heading: files
    "Entrada",  // 15 label: input file
    "Resultado",  // 16 label: output file
    "bytes",  // 17 unit after a byte count
    "Resumen",  // 18 heading: summary
    "{r} sustituidos · {k} conservados · {e} entidades · {h} elemento(s) oculto(s) limpiado(s)",  // 19 summary line
    "Niveles de revisión",  // 20 label: review levels
    "Alto {hf} (sustituidos {hr}) · Por confirmar {mf} (sustituidos {mr}) · Probablemente no sensible {lf} (sustituidos {lr})",  // 21 review-level line
    "Por categoría",  // 22 heading: categories
    "Categoría",  // 23 column: category
    "Sustituidos",  // 24 column: replaced
    "Conservados",  // 25 column: kept
    "Contenido oculto y rastros del documento",  // 26 heading: hidden content
    "Tipo",  // 27 column: kind
    "Ubicación",  // 28 column: part
    "Acción",  // 29 column: action
    "Resumen",  // 30 column: digest
    "Longitud",  // 31 column: length
    "limpiado",  // 32 action: cleaned
    "solo aviso",  // 33 action: notice only
    "Páginas PDF",  // 34 heading: PDF pages
    "{v} tratadas realmente (capa de texto conservada) · {r} convertidas en imagen",  // 35 page-count line
    "Páginas escaneadas (texto obtenido por OCR, cubiertas como imagen y releídas por OCR): {p}",  // 36 scanned-pages line
    "Líneas enteras cubiertas donde la nueva lectura OCR leyó un elemento en Sustituir dentro de una imagen: {list}",  // 37 image-lines line
    "página {p}, {n} línea(s)",  // 38 one image-lines entry
    ", ",  // 39 list separator
    "Página",  // 40 column: page
    "Motivo",  // 41 column: reason code
    "Detalle",  // 42 column: detail
    "Convertida en imagen según la configuración (todas las páginas)",  // 43 reason `forced`
    "El documento no se pudo editar objeto por objeto",  // 44 reason `document`
    "No se pudo analizar el contenido de la página",  // 45 reason `content`
    "No se pudieron calcular los anchos de caracteres de una fuente",  // 46 reason `font`
    "Un recuadro que cubrir está sobre una imagen",  // 47 reason `image`
    "El texto que eliminar está en un objeto de formulario reutilizado",  // 48 reason `shared_form`
    "La página editada no superó la verificación",  // 49 reason `verification`
    "Página escaneada (texto obtenido por OCR, cubierta como imagen)",  // 50 reason `scanned`
    "Un valor eliminado seguía siendo legible en la página (partido en dos líneas o en mayúsculas, por ejemplo)",  // 51 reason `value_shown`
    " (",  // 52 opening bracket
    ")",  // 53 closing bracket
    "quedan {n} caracteres distintos del sustituto dentro de un recuadro",  // 54 page-check note, case 0
    "un valor eliminado sigue siendo legible en el texto de la página",  // 55 page-check note, case 1
    "faltan {m} caracteres fuera de los recuadros y {v} se han desplazado",  // 56 page-check note, case 2
    "el tamaño de la página ha cambiado",  // 57 page-check note, case 3
    "la página se ha representado con una disposición inesperada",  // 58 page-check note, case 4
    "han cambiado {c} píxeles fuera de los recuadros ({a} permitidos)",  // 59 page-check note, case 5
    "Firma",  // 60 heading: signature
    "Algoritmo",  // 61 row label: algorithm
    "Clave pública",  // 62 row label: public key
    ": ",  // 63 label–value separator
}}};
constexpr ReportWords FR{{{
    "fr",  // 0 language code of the table
    "Diva Zarudo",  // 1 product name (letterhead, page footer)
    "Rapport de traitement",  // 2 report title
    "Ce rapport ne contient aucun contenu du document ; le contenu masqué n'est consigné que par son empreinte (sha256) et sa longueur. Le fichier .report.json de même nom fait foi : il porte la signature numérique et peut être vérifié dans l'application.",  // 3 disclaimer paragraph
    "Créé (Unix)",  // 4 row label: creation time
    "Version de l'application",  // 5 row label: application version
    "Version du jeu de règles",  // 6 row label: rule-pack version
    "Jeu de règles complémentaire",  // 7 row label: overlay rule pack
    "Style de substitution",  // 8 row label: placeholder style
    "Profil",  // 9 row label: preset
    "Modèle local de reconnaissance",  // 10 row label: local recognition model
    "utilisé",  // 11 row value: yes (in use)
    "non utilisé",  // 12 row value: no (not used)
    "Décalage des dates",  // 13 row label: date shift
    "Fichiers",  // 14 heading: files
    "Entrée",  // 15 label: input file
    "Résultat",  // 16 label: output file
    "octets",  // 17 unit after a byte count
    "Synthèse",  // 18 heading: summary
    "{r} remplacés · {k} conservés · {e} entités · {h} élément(s) masqué(s) nettoyé(s)",  // 19 summary line
    "Niveaux de revue",  // 20 label: review levels
    "Élevé {hf} (remplacés {hr}) · À confirmer {mf} (remplacés {mr}) · Probablement non sensible {lf} (remplacés {lr})",  // 21 review-level line
    "Par catégorie",  // 22 heading: categories
    "Catégorie",  // 23 column: category
    "Remplacés",  // 24 column: replaced
    "Conservés",  // 25 column: kept
    "Contenu masqué et traces du document",  // 26 heading: hidden content
    "Type",  // 27 column: kind
    "Emplacement",  // 28 column: part
    "Action",  // 29 column: action
    "Empreinte",  // 30 column: digest
    "Longueur",  // 31 column: length
    "nettoyé",  // 32 action: cleaned
    "signalement seulement",  // 33 action: notice only
    "Pages PDF",  // 34 heading: PDF pages
    "{v} réellement traitées (couche de texte conservée) · {r} converties en images",  // 35 page-count line
    "Pages numérisées (texte issu de l'OCR, recouvertes en images puis relues par OCR) : {p}",  // 36 scanned-pages line
    "Lignes entières recouvertes là où la relecture OCR a lu un élément sur Remplacer à l'intérieur d'une image : {list}",  // 37 image-lines line
    "page {p}, {n} ligne(s)",  // 38 one image-lines entry
    ", ",  // 39 list separator
    "Page",  // 40 column: page
    "Motif",  // 41 column: reason code
    "Détail",  // 42 column: detail
    "Convertie en image selon le réglage (toutes les pages)",  // 43 reason `forced`
    "Le document n'a pas pu être modifié objet par objet",  // 44 reason `document`
    "Le contenu de la page n'a pas pu être analysé",  // 45 reason `content`
    "Les largeurs de caractères d'une police n'ont pas pu être calculées",  // 46 reason `font`
    "Une zone à recouvrir se trouve sur une image",  // 47 reason `image`
    "Le texte à supprimer se trouve dans un objet de formulaire réutilisé",  // 48 reason `shared_form`
    "La page modifiée n'a pas passé la vérification",  // 49 reason `verification`
    "Page numérisée (texte issu de l'OCR, recouverte en image)",  // 50 reason `scanned`
    "Une valeur supprimée restait lisible sur la page (coupée sur deux lignes ou en capitales, par exemple)",  // 51 reason `value_shown`
    " (",  // 52 opening bracket
    ")",  // 53 closing bracket
    "{n} caractères autres que le texte de remplacement restent dans une zone",  // 54 page-check note, case 0
    "une valeur supprimée reste lisible dans le texte de la page",  // 55 page-check note, case 1
    "{m} caractères hors des zones manquent et {v} ont été déplacés",  // 56 page-check note, case 2
    "la taille de la page a changé",  // 57 page-check note, case 3
    "la page a été rendue dans une disposition inattendue",  // 58 page-check note, case 4
    "{c} pixels hors des zones ont changé ({a} autorisés)",  // 59 page-check note, case 5
    "Signature",  // 60 heading: signature
    "Algorithme",  // 61 row label: algorithm
    "Clé publique",  // 62 row label: public key
    " : ",  // 63 label–value separator
}}};
// clang-format on

std::string dec(std::uint64_t n) { return std::to_string(n); }

template <typename T, typename F>
std::string join(std::span<const T> items, std::string_view separator, F&& text) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += text(items[i]);
  }
  return out;
}

constexpr std::string_view XML_DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

constexpr std::uint32_t TEXT_WIDTH = 9026;  // A4 less the side margins, twentieths of a point

const std::string BOLD = "<w:b/>";
const std::string MONO = "<w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\"/>";
const std::string MONO_SIZE = "<w:sz w:val=\"17\"/>";
const std::string MUTED_COLOR = "<w:color w:val=\"5E5A78\"/>";
const std::string CELL_SPACING = "<w:spacing w:before=\"40\" w:after=\"40\"/>";

std::string cell_width(std::uint32_t width) { return "<w:tcW w:w=\"" + dec(width) + "\" w:type=\"dxa\"/>"; }

// Content types, package relationships, document relationships and styles: fixed parts.
std::string content_types() {
  return std::string(XML_DECL) +
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/word/document.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
         "<Override PartName=\"/word/styles.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
         "</Types>";
}

std::string relationships(std::string_view type, std::string_view target) {
  return std::string(XML_DECL) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships/" +
         std::string(type) + "\" Target=\"" + std::string(target) + "\"/></Relationships>";
}

std::string styles() {
  return std::string(XML_DECL) + "<w:styles xmlns:w=\"" + std::string(W_NS) +
         "\"><w:docDefaults><w:rPrDefault><w:rPr>"
         "<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:eastAsia=\"SimSun\" w:cs=\"Arial\"/>"
         "<w:color w:val=\"14121F\"/><w:sz w:val=\"21\"/><w:szCs w:val=\"21\"/>"
         "<w:lang w:val=\"zh-CN\" w:eastAsia=\"zh-CN\"/></w:rPr></w:rPrDefault>"
         "<w:pPrDefault><w:pPr><w:spacing w:after=\"120\"/></w:pPr></w:pPrDefault></w:docDefaults>"
         "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
         "</w:style></w:styles>";
}

// The archive writer works in memory on names and data it was built for; a failure there is a fault
// of the program, not of the report.
template <typename T>
T must(error::Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "report_docx: internal ZIP failure: %s\n", result.error().message.c_str());
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Label and separator in bold, then the value in a plain run; one paragraph with `spacing`.
std::string label_line(std::string_view spacing, std::string_view label, std::string_view separator,
                       std::string_view value_run) {
  return para(spacing, run(BOLD, std::string(label) + std::string(separator)) + std::string(value_run));
}

// A table whose cells are plain runs of the given texts, under a header row.
std::string text_table(std::span<const std::uint32_t> widths, std::span<const std::string> headers,
                       std::span<const std::vector<std::string>> rows) {
  std::string xml = header_row(widths, headers);
  for (const auto& cells : rows) {
    std::vector<std::string> runs;
    runs.reserve(cells.size());
    for (const auto& c : cells) runs.push_back(run("", c));
    xml += row(widths, runs);
  }
  return table(widths, xml);
}

}  // namespace

std::string_view short_digest(std::string_view digest) {
  if (digest.size() <= 16 || !unicode::is_char_boundary(digest, 16)) return digest;
  return digest.substr(0, 16);
}

// --- Vocabulary ---

std::optional<std::string_view> FallbackWords::for_code(std::string_view code) const {
  static constexpr std::string_view CODES[] = {"forced",       "document", "content",
                                               "font",         "image",    "shared_form",
                                               "verification", "scanned",  "value_shown"};
  for (std::size_t i = 0; i < std::size(CODES); ++i) {
    if (code == CODES[i]) return entries[i];
  }
  return std::nullopt;
}

std::string FallbackWords::verify_note(const pdf::verify::VerifyFailure& failure) const {
  namespace v = pdf::verify;
  const auto note = [&](std::size_t entry) { return entries[entry - 43]; };
  struct Visitor {
    decltype(note)& at;
    std::string operator()(const v::BoxText& f) const { return fill(at(54), {{"n", dec(f.chars)}}); }
    std::string operator()(const v::ValueReadable&) const { return std::string(at(55)); }
    std::string operator()(const v::TextMoved& f) const {
      return fill(at(56), {{"m", dec(f.missing)}, {"v", dec(f.moved)}});
    }
    std::string operator()(const v::SizeChanged&) const { return std::string(at(57)); }
    std::string operator()(const v::UnexpectedLayout&) const { return std::string(at(58)); }
    std::string operator()(const v::PixelsChanged& f) const {
      return fill(at(59), {{"c", dec(f.changed)}, {"a", dec(f.allowed)}});
    }
  };
  return std::visit(Visitor{note}, failure);
}

const ReportWords& words_for(std::string_view style) {
  if (style == "label") return EN;
  if (style == "label_es") return ES;
  if (style == "label_fr") return FR;
  return ZH;
}

const ReportWords& words_for_report(const report::RedactionReport& report) {
  if (report.report_lang) {
    for (const ReportWords* words : {&ZH, &EN, &ES, &FR}) {
      if (*report.report_lang == (*words)[0]) return *words;
    }
  }
  return words_for(report.placeholder_style);
}

std::string fill(std::string_view templ, std::span<const Fill> pairs) {
  std::string text(templ);
  for (const auto& [key, value] : pairs) {
    const std::string placeholder = "{" + std::string(key) + "}";
    std::string next;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(placeholder, from)) != std::string::npos;
         from = at + placeholder.size()) {
      next.append(text, from, at - from);
      next += value;
    }
    if (from == 0) continue;
    next.append(text, from);
    text = std::move(next);
  }
  return text;
}

std::string fill(std::string_view templ, std::initializer_list<Fill> pairs) {
  return fill(templ, std::span<const Fill>(pairs.begin(), pairs.size()));
}

std::string review_line(std::string_view templ, const report::ReviewLevels& review) {
  return fill(templ, {{"hf", dec(review.high.found)},
                      {"hr", dec(review.high.replaced)},
                      {"mf", dec(review.medium.found)},
                      {"mr", dec(review.medium.replaced)},
                      {"lf", dec(review.low.found)},
                      {"lr", dec(review.low.replaced)}});
}

std::vector<CategoryRow> category_rows(std::string_view language,
                                       std::span<const report::CategoryCount> categories) {
  std::vector<CategoryRow> rows;
  for (const auto& category : categories) {
    const std::string_view label = labels::label_word(category.label, language);
    CategoryRow* found = nullptr;
    for (auto& r : rows) {
      if (r.label == label) found = &r;
    }
    if (found) {
      found->replaced += category.replaced;
      found->kept += category.kept;
    } else {
      rows.push_back({label, category.replaced, category.kept});
    }
  }
  return rows;
}

std::string image_lines_text(const ReportWords& words, std::span<const report::PdfImageLines> lines) {
  const std::string list = join(lines, words[39], [&](const report::PdfImageLines& l) {
    return fill(words[38], {{"p", dec(l.page)}, {"n", dec(l.lines)}});
  });
  return fill(words[37], {{"list", list}});
}

std::string scanned_pages_text(const ReportWords& words, std::span<const std::uint64_t> pages) {
  return fill(words[36], {{"p", join(pages, words[39], dec)}});
}

// --- Building blocks ---

std::string esc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const auto c : unicode::chars(text)) {
    // Controls, and the two noncharacters XML forbids, would make the part unreadable.
    if (c.cp < 0x20 || c.cp == 0x7F || c.cp == 0xFFFE || c.cp == 0xFFFF) continue;
    switch (c.cp) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        // A malformed byte decodes as U+FFFD of length 1 and is written as that character.
        if (c.cp == unicode::REPLACEMENT && c.len == 1) {
          unicode::append_utf8(out, c.cp);
        } else {
          out.append(text, c.at, c.len);
        }
    }
  }
  return out;
}

std::string run(std::string_view properties, std::string_view text) {
  std::string out = "<w:r>";
  if (!properties.empty()) out += "<w:rPr>" + std::string(properties) + "</w:rPr>";
  return out + "<w:t xml:space=\"preserve\">" + esc(text) + "</w:t></w:r>";
}

std::string para(std::string_view properties, std::string_view body) {
  std::string out = "<w:p>";
  if (!properties.empty()) out += "<w:pPr>" + std::string(properties) + "</w:pPr>";
  return out + std::string(body) + "</w:p>";
}

std::string heading(std::string_view text) {
  return para("<w:spacing w:before=\"240\" w:after=\"80\"/>", run(BOLD + "<w:sz w:val=\"24\"/>", text));
}

std::string labeled(std::string_view label, std::string_view separator, std::string_view value) {
  return label_line("<w:spacing w:after=\"40\"/>", label, separator, run("", value));
}

std::string title_para(std::string_view text) {
  return para(
      "<w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"4\" w:color=\"D9D3E8\"/></w:pBdr>"
      "<w:spacing w:after=\"120\"/>",
      run(BOLD + "<w:color w:val=\"6D28D9\"/><w:sz w:val=\"30\"/>", text));
}

std::string letterhead(std::string_view right_text) {
  constexpr std::string_view MAKER = "Zoreradi";
  return para(
      "<w:pBdr><w:bottom w:val=\"single\" w:sz=\"8\" w:space=\"4\" w:color=\"6D28D9\"/></w:pBdr>"
      "<w:tabs><w:tab w:val=\"right\" w:pos=\"9026\"/></w:tabs><w:spacing w:after=\"240\"/>",
      run(BOLD + "<w:color w:val=\"6D28D9\"/><w:sz w:val=\"24\"/>", MAKER.substr(0, 1)) +
          run(BOLD + "<w:sz w:val=\"24\"/>", MAKER.substr(1)) + "<w:r><w:rPr>" + MUTED_COLOR +
          "<w:sz w:val=\"18\"/></w:rPr><w:tab/><w:t xml:space=\"preserve\">" + esc(right_text) +
          "</w:t></w:r>");
}

std::string header_row(std::span<const std::uint32_t> widths, std::span<const std::string> texts) {
  std::string out = "<w:tr>";
  for (std::size_t i = 0; i < std::min(widths.size(), texts.size()); ++i) {
    out += "<w:tc><w:tcPr>" + cell_width(widths[i]) +
           "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"6D28D9\"/></w:tcPr><w:p><w:pPr>" + CELL_SPACING +
           "</w:pPr>" + run(BOLD + "<w:color w:val=\"FFFFFF\"/>", texts[i]) + "</w:p></w:tc>";
  }
  return out + "</w:tr>";
}

std::string row(std::span<const std::uint32_t> widths, std::span<const std::string> cells_xml) {
  std::string out = "<w:tr>";
  for (std::size_t i = 0; i < std::min(widths.size(), cells_xml.size()); ++i) {
    out += "<w:tc><w:tcPr>" + cell_width(widths[i]) + "</w:tcPr><w:p><w:pPr>" + CELL_SPACING + "</w:pPr>" +
           cells_xml[i] + "</w:p></w:tc>";
  }
  return out + "</w:tr>";
}

std::string table(std::span<const std::uint32_t> widths, std::string_view rows_xml) {
  std::string out = "<w:tbl><w:tblPr><w:tblW w:w=\"" + dec(TEXT_WIDTH) + "\" w:type=\"dxa\"/><w:tblBorders>";
  for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
    out += std::string("<w:") + side + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"D9D3E8\"/>";
  }
  out +=
      "</w:tblBorders><w:tblCellMar><w:left w:w=\"108\" w:type=\"dxa\"/>"
      "<w:right w:w=\"108\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr><w:tblGrid>";
  for (const auto w : widths) out += "<w:gridCol w:w=\"" + dec(w) + "\"/>";
  return out + "</w:tblGrid>" + std::string(rows_xml) + "</w:tbl><w:p/>";
}

// --- Documents ---

std::string package(std::string_view body_xml) {
  std::string document = std::string(XML_DECL) + "<w:document xmlns:w=\"" + std::string(W_NS) +
                         "\"><w:body>" + std::string(body_xml) +
                         "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1296\" "
                         "w:right=\"1440\" w:bottom=\"1296\" w:left=\"1440\" w:header=\"720\" "
                         "w:footer=\"720\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>";
  zipfile::Writer zip;
  must(zip.add_deflated("[Content_Types].xml", content_types()));
  must(zip.add_deflated("_rels/.rels", relationships("officeDocument", "word/document.xml")));
  must(zip.add_deflated("word/_rels/document.xml.rels", relationships("styles", "styles.xml")));
  must(zip.add_deflated("word/styles.xml", styles()));
  must(zip.add_deflated("word/document.xml", std::move(document)));
  return must(zip.finish());
}

std::string render(const report::RedactionReport& r) {
  const ReportWords& w = words_for_report(r);
  const std::string_view sep = w[63];
  std::string body = letterhead(w[1]) + title_para(w[2]) + para("", run(MUTED_COLOR, w[3]));

  body += labeled(w[4], sep, dec(r.created_unix));
  body += labeled(w[5], sep, r.app_version);
  body += labeled(w[6], sep, r.rules_version);
  if (r.overlay_id) {
    body += labeled(w[7], sep, r.overlay_version ? *r.overlay_id + " " + *r.overlay_version : *r.overlay_id);
  }
  body += labeled(w[8], sep, r.placeholder_style);
  body += labeled(w[9], sep, r.preset);
  body += labeled(w[10], sep, r.ner_active ? w[11] : w[12]);
  body += labeled(w[13], sep, r.date_shift ? w[11] : w[12]);

  body += heading(w[14]);
  for (const auto& [label, file] : {std::pair{w[15], &r.input}, std::pair{w[16], &r.output}}) {
    body += label_line("<w:spacing w:after=\"20\"/>", label, sep,
                       run("", file->name + " · " + dec(file->bytes) + " " + std::string(w[17])));
    body += para("<w:spacing w:after=\"120\"/><w:ind w:left=\"288\"/>",
                 run(MONO + MUTED_COLOR + MONO_SIZE, "sha256 " + file->sha256));
  }

  body += heading(w[18]);
  body += para("", run("", fill(w[19], {{"r", dec(r.replaced)},
                                        {"k", dec(r.kept)},
                                        {"e", dec(r.entities)},
                                        {"h", dec(r.hidden_fixed)}})));
  if (r.review) body += labeled(w[20], sep, review_line(w[21], *r.review));

  if (!r.categories.empty()) {
    static constexpr std::uint32_t WIDTHS[] = {5426, 1800, 1800};
    const std::string headers[] = {std::string(w[23]), std::string(w[24]), std::string(w[25])};
    std::string rows = header_row(WIDTHS, headers);
    for (const auto& c : category_rows(w[0], r.categories)) {
      const std::string cells[] = {run("", c.label), run("", dec(c.replaced)), run("", dec(c.kept))};
      rows += row(WIDTHS, cells);
    }
    body += heading(w[22]) + table(WIDTHS, rows);
  }

  if (!r.hidden_risks.empty()) {
    static constexpr std::uint32_t WIDTHS[] = {2000, 2600, 1200, 2026, 1200};
    std::vector<std::string> headers;
    for (std::size_t i = 27; i <= 31; ++i) headers.emplace_back(w[i]);
    std::string rows = header_row(WIDTHS, headers);
    for (const auto& h : r.hidden_risks) {
      const std::string cells[] = {run("", h.kind), run("", h.part), run("", h.fixed ? w[32] : w[33]),
                                   run(MONO + MONO_SIZE, short_digest(h.detail_sha256)),
                                   run("", dec(h.detail_chars))};
      rows += row(WIDTHS, cells);
    }
    body += heading(w[26]) + table(WIDTHS, rows);
  }

  if (r.pdf) {
    const auto& pdf = *r.pdf;
    body += heading(w[34]);
    body += para("", run("", fill(w[35], {{"v", dec(pdf.vector_pages)}, {"r", dec(pdf.raster_pages)}})));
    if (!pdf.ocr_pages.empty()) body += para("", run("", scanned_pages_text(w, pdf.ocr_pages)));
    if (!pdf.image_lines.empty()) body += para("", run("", image_lines_text(w, pdf.image_lines)));
    if (!pdf.fallbacks.empty()) {
      static constexpr std::uint32_t WIDTHS[] = {1000, 2000, 6026};
      const std::string headers[] = {std::string(w[40]), std::string(w[41]), std::string(w[42])};
      std::string rows = header_row(WIDTHS, headers);
      const FallbackWords reasons = w.fallback();
      for (const auto& f : pdf.fallbacks) {
        const std::string cells[] = {run("", dec(f.page)), run("", f.reason),
                                     run("", reasons.for_code(f.reason).value_or(f.detail))};
        rows += row(WIDTHS, cells);
      }
      body += table(WIDTHS, rows);
    }
  }

  if (r.signature) {
    body += heading(w[60]);
    body += labeled(w[61], sep, r.signature->alg);
    body += label_line("<w:spacing w:after=\"40\"/>", w[62], sep,
                       run(MONO + MONO_SIZE, r.signature->public_key_hex));
  }
  return package(body);
}

std::string render_simple(const SimpleDoc& doc) {
  std::string body = letterhead(doc.product) + title_para(doc.title) + para("", run(MUTED_COLOR, doc.intro));
  for (const auto& [label, value] : doc.rows) body += labeled(label, doc.separator, value);
  for (const auto& t : doc.tables) body += heading(t.title) + text_table(t.widths, t.headers, t.rows);
  return package(body);
}

}  // namespace report_docx

std::string report::RedactionReport::to_docx() const { return report_docx::render(*this); }
