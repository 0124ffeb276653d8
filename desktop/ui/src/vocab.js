// The core's codes as dictionary texts and colour families. Every function takes the
// text lookup `t` of the current language; none fails, and a code outside its table
// is shown as itself.
import { fillPlaceholders } from "./i18n.js";

const own = (table, code) => typeof code === "string" && Object.hasOwn(table, code);

export const PART_KEYS = Object.freeze({
  body: "partBody", header: "partHeader", footer: "partFooter", footnote: "partFootnote", endnote: "partEndnote",
  comment: "partComment", sheet: "partSheet", slide: "partSlide", notes: "partNotes", layout: "partLayout",
  master: "partMaster", chart: "partChart", drawing: "partDrawing", diagram: "partDiagram", html: "partHtml",
  attachment: "partAttachment", alt: "partAlt", tooltip: "partTooltip", tags: "partTags", customxml: "partCustomXml",
  document: "partDocument", presentation: "partPresentation", section: "partSection", link: "partLink",
  field: "partField", fieldcode: "partFieldCode",
});

export const RISK_KIND_KEYS = Object.freeze({
  metadata: "riskMetadata", custom_properties: "riskCustomProperties", comments: "riskComments",
  tracked_changes: "riskTrackedChanges", hidden_text: "riskHiddenText", field_code: "riskFieldCode",
  embedded_object: "riskEmbeddedObject", hidden_sheet: "riskHiddenSheet",
});

export const PROPERTY_FIELD_KEYS = Object.freeze({
  "dc:creator": "riskFieldAuthor", "cp:lastModifiedBy": "riskFieldLastModifiedBy", "dc:title": "riskFieldTitle",
  "dc:subject": "riskFieldSubject", "dc:description": "riskFieldDescription", "cp:keywords": "riskFieldKeywords",
  "cp:category": "riskFieldCategory", Company: "riskFieldCompany", Manager: "riskFieldManager",
  cmAuthor: "riskFieldCommentAuthor", author: "riskFieldCommentAuthor", person: "riskFieldCommentAuthor",
});

export const FALLBACK_KEYS = Object.freeze({
  forced: "pdfFallbackForced", document: "pdfFallbackDocument", content: "pdfFallbackContent", font: "pdfFallbackFont",
  image: "pdfFallbackImage", shared_form: "pdfFallbackSharedForm", verification: "pdfFallbackVerification",
  scanned: "pdfFallbackScanned", value_shown: "pdfFallbackValueShown",
});

export const NAME_CHANGE_KEYS = Object.freeze({ replaced: "nameChangeReplaced", neutral: "nameChangeNeutral" });
export const CLASS_KEYS = Object.freeze({ person: "clsPerson", org: "clsOrg", addr: "clsAddr" });
export const LEVEL_KEYS = Object.freeze({ high: "levelHigh", medium: "levelMedium", low: "levelLow" });
export const REPORT_LANGS = Object.freeze(["en", "zh", "es", "fr"]);
const REPORT_LANG_KEYS = { en: "reportLangEn", zh: "reportLangZh", es: "reportLangEs", fr: "reportLangFr" };

export const REASON_CODES = Object.freeze([
  "rule_checked", "rule_pattern", "rule_loose", "user_list", "overlay_list", "date_shift", "model_sure", "model",
  "model_weak", "role_and_model", "role_only", "model_vouched", "prose_word", "whole_word", "opener_phrase",
  "opener_word", "modal_verb", "role_side", "not_surname", "echo", "identity_line", "short_form", "holds_name",
  "inflection", "person_short_form", "uppercase", "stop_item", "codename", "location", "role_term",
  "lower_case_word", "matter", "bank_name", "column_heading",
]);

// Name keys in table order, with their labels.
const LABEL_TABLE = [
  ["lblDate", ["DATE"]],
  ["lblAccount", ["ACCOUNT_NUMBER", "CREDIT_CARD", "IBAN", "MASKED_CARD", "PL_NRB", "SWIFT_BIC"]],
  ["lblControl", ["CLASSIFICATION_MARKING", "ECCN", "USML_CAT"]],
  ["lblCodename", ["CODENAME"]],
  ["lblLocation", ["LOCATION"]],
  ["lblCaseNumber", ["CN_CASE_NUMBER", "EN_CASE_NUMBER", "ES_CASE_NUMBER", "FR_CASE_NUMBER", "HK_CASE_NUMBER", "SG_CASE_NUMBER", "TW_CASE_NUMBER"]],
  ["lblIdNumber", ["CN_ID", "DE_STEUER_ID", "DRIVERS_LICENSE", "ES_DNI_NIE", "FR_NIR", "HK_HKID", "IT_CF", "MO_BIR", "PASSPORT", "PL_ID_CARD", "PL_PASSPORT", "PL_PESEL", "SG_NRIC", "SG_NRIC_KEYWORD", "SG_PASSPORT", "SSN", "TW_ID"]],
  ["lblPhone", ["CN_MOBILE", "FAX", "PHONE"]],
  ["clsOrg", ["CN_ORG_SUFFIX", "PL_ORG_SUFFIX", "company", "organization"]],
  ["clsAddr", ["CN_RESIDENCE_ADDR", "EN_STREET_ADDR", "PL_POSTAL_CITY", "PL_STREET_ADDR", "SG_UNIT_NUMBER", "address", "location"]],
  ["lblCompanyNumber", ["CN_USCC", "CN_USCC_KEYWORD", "GB_COMPANY_NUMBER", "PL_KRS", "PL_NIP", "PL_REGON", "SG_UEN", "TW_UBN"]],
  ["lblDevice", ["DEVICE_ID"]],
  ["lblDob", ["DOB"]],
  ["lblEmail", ["EMAIL"]],
  ["lblPostcode", ["GB_POSTCODE", "SG_POSTCODE", "ZIP_LT_3DIG"]],
  ["lblHealth", ["HEALTH_CONDITION"]],
  ["lblMedical", ["HEALTH_PLAN_NUMBER", "MEDICAL_LICENSE", "MRN"]],
  ["lblNetwork", ["IP"]],
  ["lblLicence", ["LICENSE"]],
  ["lblAmount", ["MONEY"]],
  ["lblRate", ["PERCENT"]],
  ["lblReference", ["REFERENCE_NUMBER"]],
  ["lblSecret", ["SECRET_TOKEN"]],
  ["lblWebAddress", ["URL"]],
  ["lblVehicle", ["VIN"]],
  ["lblCustomTerm", ["custom"]],
  ["clsPerson", ["person"]],
];
const LABEL_KEYS = Object.freeze(Object.fromEntries(LABEL_TABLE.flatMap(([key, labels]) => labels.map((l) => [l, key]))));

export const FAMILIES = Object.freeze(["person", "org", "place", "id", "contact", "money", "other"]);
export const FAMILY_KEYS = Object.freeze({
  person: "hitColourPerson", org: "hitColourOrg", place: "hitColourPlace", id: "hitColourId",
  contact: "hitColourContact", money: "hitColourMoney", other: "hitColourOther",
});
const FAMILY_OF_KEY = Object.freeze({
  clsPerson: "person", clsOrg: "org",
  lblLocation: "place", clsAddr: "place", lblPostcode: "place",
  lblIdNumber: "id", lblCompanyNumber: "id", lblDevice: "id", lblMedical: "id", lblLicence: "id", lblVehicle: "id",
  lblPhone: "contact", lblEmail: "contact", lblNetwork: "contact", lblWebAddress: "contact",
  lblAccount: "money", lblAmount: "money", lblRate: "money",
});

const text = (t, table, code) => (own(table, code) ? t(table[code]) : code);

export const partName = (t, part) => text(t, PART_KEYS, part);
export const riskKindName = (t, kind) => text(t, RISK_KIND_KEYS, kind);
export const levelName = (t, level) => text(t, LEVEL_KEYS, level);
export const fallbackText = (t, reason, detail) => (own(FALLBACK_KEYS, reason) ? t(FALLBACK_KEYS[reason]) : detail);
export const nameChangeText = (t, change) => (own(NAME_CHANGE_KEYS, change) ? t(NAME_CHANGE_KEYS[change]) : undefined);

export function entityClassName(t, cls) {
  if (own(CLASS_KEYS, cls)) return t(CLASS_KEYS[cls]);
  if (typeof cls === "string" && cls.startsWith("value:")) return cls.slice(6);
  return cls;
}

export function reportLangName(t, code, capitalised = false) {
  if (!own(REPORT_LANG_KEYS, code)) return code;
  const name = t(REPORT_LANG_KEYS[code]);
  return capitalised && name ? name[0].toUpperCase() + name.slice(1) : name;
}

export const reasonText = (t, note) => (REASON_CODES.includes(note) ? t(`why_${note}`) : "");
export const labelKey = (label) => (own(LABEL_KEYS, label) ? LABEL_KEYS[label] : undefined);
export const labelName = (t, label) => (own(LABEL_KEYS, label) ? t(LABEL_KEYS[label]) : label);
export const allLabelKeys = () => LABEL_TABLE.map(([key]) => key);

export function colourFamily(label) {
  const key = labelKey(label);
  return key && own(FAMILY_OF_KEY, key) ? FAMILY_OF_KEY[key] : "other";
}

export const colourClass = (label) => `wb-cat-${colourFamily(label)}`;

export function familyCounts(labels) {
  const counts = new Map();
  for (const label of labels) {
    const family = colourFamily(label);
    counts.set(family, (counts.get(family) ?? 0) + 1);
  }
  return FAMILIES.filter((f) => counts.has(f)).map((colour) => ({ colour, n: counts.get(colour) }));
}

export function labelsByFamily() {
  return FAMILIES.map((family) => ({
    family,
    keys: allLabelKeys().filter((key) => (own(FAMILY_OF_KEY, key) ? FAMILY_OF_KEY[key] : "other") === family),
  }));
}

// ---- hidden-content details ----------------------------------------------------

const SEP = " · ";

const DETAIL_SHAPES = [
  [/^(\d+) 条批注$/, (t, m) => m[1]],
  [
    /^(\d+) 处修订(?: \(作者: (.*)\))?$/,
    (t, m) =>
      m[2] === undefined
        ? m[1]
        : m[1] + SEP + t("riskDetailAuthors") + t("punctColon") + m[2].split("、").join(t("punctListSep")),
  ],
  [/^(\d+) 处隐藏文字 \(共 (\d+) 字\)$/, (t, m) => m[1] + SEP + fillPlaceholders(t("riskDetailChars"), { n: m[2] })],
  [/^(\d+) 处域代码$/, (t, m) => m[1]],
  [/^隐藏工作表: (.*)$/, (t, m) => fillPlaceholders(t("riskDetailSheet"), { name: m[1] })],
  [/^隐藏幻灯片: (.*)$/, (t, m) => fillPlaceholders(t("riskDetailSlide"), { n: m[1] })],
  [/^TitlesOfParts \((\d+)\)$/, (t, m) => fillPlaceholders(t("riskDetailTitles"), { n: m[1] })],
  [/^(\d+) 处路由头 \(Received\)$/, (t, m) => fillPlaceholders(t("riskDetailRouting"), { n: m[1] })],
  [/^附件: (.*)$/, (t, m) => fillPlaceholders(t("riskDetailAttachment"), { name: m[1] })],
  [
    /^(\d+) 条批注（备注文本共 (\d+) 字，输出中不携带）$/,
    (t, m) => m[1] + SEP + fillPlaceholders(t("riskDetailChars"), { n: m[2] }) + SEP + t("riskDetailNotCarried"),
  ],
  [/^(\d+) 个表单字段（输出中不携带）$/, (t, m) => fillPlaceholders(t("riskDetailFormFields"), { n: m[1] }) + SEP + t("riskDetailNotCarried")],
];

const WHOLE_DETAILS = Object.freeze({
  "页面含图像，图像中的文字未经检查": "riskDetailPageImages",
  "嵌入对象/媒体文件": "riskDetailEmbedded",
  "预览图已替换": "riskDetailPreviewReplaced",
  "外部链接": "riskDetailExternalLink",
  "自定义文档属性": "riskDetailCustomProps",
  "chart data": "riskDetailChartData",
  thumbnail: "riskDetailThumbnail",
  changesInfo: "riskDetailCoauthoring",
  revisionInfo: "riskDetailCoauthoring",
});

export function riskDetailText(t, detail) {
  if (typeof detail !== "string") return detail;
  for (const [shape, show] of DETAIL_SHAPES) {
    const m = shape.exec(detail);
    if (m) return show(t, m);
  }
  if (own(WHOLE_DETAILS, detail)) return t(WHOLE_DETAILS[detail]);
  const colon = detail.indexOf(": ");
  if (colon > 0) {
    const field = detail.slice(0, colon);
    if (own(PROPERTY_FIELD_KEYS, field)) return t(PROPERTY_FIELD_KEYS[field]) + t("punctColon") + detail.slice(colon + 2);
  }
  return detail;
}

// ---- place labels --------------------------------------------------------------

const NESTED = " › ";
const NUMBERED = {
  drawing: "locDrawing", chart: "locChart", slide: "locSlide", notes: "locNotes",
  layout: "locLayout", master: "locMaster", diagram: "locDiagram",
};
const MAIL_PLACES = { body: "locMailBody", html: "locMailHtml", "attachment name": "locMailAttachmentName" };

function cellText(t, rest) {
  const plus = rest.lastIndexOf("+");
  if (plus > 0 && /^\d+$/.test(rest.slice(plus + 1))) {
    return fillPlaceholders(t("locCellMore"), { ref: rest.slice(0, plus), n: rest.slice(plus + 1) });
  }
  return fillPlaceholders(t("locCell"), { ref: rest });
}

function nestedText(t, key, rest, depth) {
  const at = rest.indexOf(NESTED);
  if (at < 0) return fillPlaceholders(t(key), { name: rest });
  return fillPlaceholders(t(key), { name: rest.slice(0, at) }) + NESTED + placeText(t, rest.slice(at + NESTED.length), depth + 1);
}

export function placeText(t, label, depth = 0) {
  if (typeof label !== "string") return label;
  const colon = label.indexOf(":");
  if (colon < 0 && own(PART_KEYS, label)) return t(PART_KEYS[label]);
  const prefix = colon < 0 ? label : label.slice(0, colon);
  const rest = colon < 0 ? "" : label.slice(colon + 1);
  if (depth > 32) return label;
  switch (prefix) {
    case "cell":
      return cellText(t, rest);
    case "header":
      return fillPlaceholders(t("locHeader"), { sheet: rest });
    case "comment":
      return /^\d+$/.test(rest) ? fillPlaceholders(t("locCommentN"), { n: rest }) : fillPlaceholders(t("locComment"), { ref: rest });
    case "mail":
      return own(MAIL_PLACES, rest) ? t(MAIL_PLACES[rest]) : fillPlaceholders(t("locMailHeader"), { name: rest });
    case "attach":
      return nestedText(t, "locAttachment", rest, depth);
    case "object":
      return nestedText(t, "locObject", rest, depth);
    default:
      return own(NUMBERED, prefix) ? fillPlaceholders(t(NUMBERED[prefix]), { n: rest }) : label;
  }
}
