// Whether a file's language and its matter's placeholder style disagree, and the
// style that would suit the file.
export const STYLE_GETS = Object.freeze({
  judgment: "fitGetsJudgment", label: "fitGetsLabel", label_es: "fitGetsLabelEs", label_fr: "fitGetsLabelFr", mask: "fitGetsMask",
});
const STYLE_LANG = { judgment: "zh", label: "en", label_es: "es", label_fr: "fr" };
const LANG_STYLE = { en: "label", es: "label_es", fr: "label_fr" };

// A suggested style, or null when no notice is due.
export function styleFit(matterStyle, docLang) {
  if (!docLang || matterStyle === "auto" || matterStyle === "mask" || !STYLE_LANG[matterStyle]) return null;
  if (STYLE_LANG[matterStyle] === docLang) return null;
  return { suggested: LANG_STYLE[docLang] ?? "judgment" };
}
