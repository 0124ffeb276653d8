// The creation time of a redaction report, written in the page language's order.
export const REPORT_LOCALES = Object.freeze({ zh: "zh-CN", en: "en-GB", es: "es-ES", fr: "fr-FR" });

export function formatReportTime(lang, unix, timeZone) {
  const locale = Object.hasOwn(REPORT_LOCALES, lang) ? REPORT_LOCALES[lang] : undefined;
  const options = { year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" };
  if (timeZone) options.timeZone = timeZone;
  return new Date(unix * 1000).toLocaleString(locale, options);
}
