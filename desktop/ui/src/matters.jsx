import { useEffect, useRef, useState } from "react";
import { fillPlaceholders } from "./i18n.js";
import { useLang } from "./lang.jsx";
import { FolderIcon, PlusIcon } from "./shell/icons.jsx";
import { lastMatter } from "./shell/storage.js";
import { orderMatters, searchMatters } from "./shell/matter-order.js";

export { orderMatters, searchMatters };

export const MATTER_SEARCH_FROM = 7;
export const STYLES = Object.freeze(["auto", "judgment", "label", "label_es", "label_fr", "mask"]);
export const STYLE_NAMES = Object.freeze({
  auto: "styleAuto", judgment: "styleJudgment", label: "styleLabel",
  label_es: "styleLabelEs", label_fr: "styleLabelFr", mask: "styleMask",
});
export const STYLE_TAGS = Object.freeze({
  auto: "styleTagAuto", judgment: "styleTagJudgment", label: "styleTagLabel",
  label_es: "styleTagLabelEs", label_fr: "styleTagLabelFr", mask: "styleTagMask",
});
const DATE_LOCALES = { zh: "zh-CN", en: "en-GB", es: "es-ES", fr: "fr-FR" };

export function matterDate(lang, unix) {
  if (typeof unix !== "number") return "";
  return new Date(unix * 1000).toLocaleDateString(DATE_LOCALES[lang] ?? "en-GB", { year: "numeric", month: "2-digit", day: "2-digit" });
}

const textOf = (t, table, style) => (Object.hasOwn(table, style) ? t(table[style]) : style);

export function MatterPicker({
  matters, matterId, onSelect, unreadable, busy, newName, onNewName, newStyle, onNewStyle,
  onCreate, onRename, onDelete, question = "matterQuestion", intro = "matterIntro",
  allowCreate = true, emptyText, disabled = false, onShown,
}) {
  const { t, lang } = useLang();
  const [lastId] = useState(() => lastMatter());
  const [createOpen, setCreateOpen] = useState(matters.length === 0 && allowCreate);
  const [search, setSearch] = useState("");
  const [renaming, setRenaming] = useState(null);
  const [renameText, setRenameText] = useState("");
  const nameRef = useRef(null);
  const renameRef = useRef(null);

  // The list is read again each time a picker shows: the command-line tool may have made or
  // removed matters while the window was open.
  useEffect(() => {
    onShown?.();
  }, []);
  useEffect(() => {
    setCreateOpen(false);
    setRenaming(null);
  }, [matterId]);
  useEffect(() => {
    if (matters.length === 0 && allowCreate) setCreateOpen(true);
  }, [matters.length, allowCreate]);
  useEffect(() => {
    if (createOpen && matters.length > 0) nameRef.current?.focus();
  }, [createOpen]);
  useEffect(() => {
    if (renaming) renameRef.current?.focus();
  }, [renaming]);

  const isBusy = busy !== null && busy !== undefined;
  const shown = searchMatters(orderMatters(matters, lastId), search);
  const canCreate = newName.trim() !== "" && !isBusy;

  const startRename = (m) => {
    setCreateOpen(false);
    setRenaming(m.id);
    setRenameText(m.name);
  };
  const saveRename = async (m) => {
    if (await onRename(m.id, renameText.trim())) setRenaming(null);
  };

  const renameForm = (m) => {
    const trimmed = renameText.trim();
    const canSave = !isBusy && trimmed !== "" && trimmed !== m.name;
    return (
      <div className="wb-option-more wb-rename">
        <label className="wb-field">
          <span>{t("matterRenameLabel")}</span>
          <input
            ref={renameRef}
            className="wb-input"
            value={renameText}
            onChange={(e) => setRenameText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && trimmed !== "" && !isBusy) saveRename(m);
              if (e.key === "Escape") setRenaming(null);
            }}
          />
        </label>
        <p className="wb-muted">{t("matterRenameNote")}</p>
        <div className="wb-option-actions">
          <button type="button" className="wb-button" disabled={!canSave} onClick={() => saveRename(m)}>
            {busy === "matter-rename" ? t("matterRenameBusy") : t("matterRenameSave")}
          </button>
          <button type="button" className="wb-chip" onClick={() => setRenaming(null)}>
            {t("matterCreateCancel")}
          </button>
        </div>
      </div>
    );
  };

  return (
    <section className="wb-card wb-picker">
      <h2 id="wb-matter-question" className="wb-card-title">{t(question)}</h2>
      <p className="wb-muted">{t(intro)}</p>

      {matters.length === 0 && !allowCreate && emptyText ? <p className="wb-empty">{t(emptyText)}</p> : null}

      {matters.length > 0 ? (
        <>
          <div className="wb-picker-head">
            <span>{fillPlaceholders(t("mattersYours"), { n: matters.length })}</span>
            {matters.length >= MATTER_SEARCH_FROM ? (
              <input
                type="search"
                className="wb-input wb-matter-search"
                placeholder={t("matterSearch")}
                aria-label={t("matterSearch")}
                value={search}
                onChange={(e) => setSearch(e.target.value)}
              />
            ) : null}
          </div>
          <div className="wb-matter-list" role="radiogroup" aria-labelledby="wb-matter-question">
            {shown.map((m) => (
              <div key={m.id} className="wb-option-frame">
                <label
                  className="wb-option"
                  title={textOf(t, STYLE_NAMES, m.style)}
                  data-selected={m.id === matterId ? "true" : undefined}
                  data-disabled={disabled ? "true" : undefined}
                >
                  <input
                    type="radio"
                    name="matter"
                    value={m.id}
                    checked={m.id === matterId}
                    disabled={disabled}
                    onChange={() => onSelect(m.id)}
                  />
                  <FolderIcon className="wb-option-icon" />
                  <span className="wb-option-text">
                    <span className="wb-matter-name">{m.name}</span>
                    {m.id === lastId ? <span className="wb-tag wb-last-used">{t("matterLastUsed")}</span> : null}
                    <span className="wb-muted wb-matter-meta">
                      {fillPlaceholders(t("matterMeta"), {
                        style: textOf(t, STYLE_TAGS, m.style),
                        date: matterDate(lang, m.createdUnix),
                      })}
                    </span>
                  </span>
                </label>
                {m.id === matterId && !disabled ? (
                  renaming === m.id ? (
                    renameForm(m)
                  ) : (
                    <div className="wb-option-actions">
                      <button type="button" className="wb-textbutton" disabled={isBusy} onClick={() => startRename(m)}>
                        {t("matterRename")}
                      </button>
                      <button type="button" className="wb-textbutton wb-danger-text" disabled={isBusy} onClick={() => onDelete(m)}>
                        {busy === "matter-delete" ? t("matterDeleteBusy") : t("matterDelete")}
                      </button>
                    </div>
                  )
                ) : null}
              </div>
            ))}
          </div>
          {shown.length === 0 ? (
            <p className="wb-muted">{fillPlaceholders(t("matterNoMatch"), { q: search.trim() })}</p>
          ) : null}
        </>
      ) : null}

      {unreadable > 0 ? <p className="wb-muted">{fillPlaceholders(t("unreadableNote"), { n: unreadable })}</p> : null}

      {allowCreate && !disabled ? (
        createOpen ? (
          <div className="wb-subcard wb-create">
            <h3 className="wb-card-title">{matters.length === 0 ? t("matterEmpty") : t("matterNew")}</h3>
            <label className="wb-field">
              <span>{t("matterNameLabel")}</span>
              <input
                ref={nameRef}
                className="wb-input wb-new-name"
                placeholder={t("matterNamePlaceholder")}
                value={newName}
                onChange={(e) => onNewName(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && canCreate) onCreate();
                }}
              />
            </label>
            <label className="wb-field">
              <span>{t("matterStyleLabel")}</span>
              <select className="wb-input wb-new-style" value={newStyle} onChange={(e) => onNewStyle(e.target.value)}>
                {STYLES.map((s) => (
                  <option key={s} value={s}>
                    {t(STYLE_NAMES[s])}
                  </option>
                ))}
              </select>
            </label>
            <details className="wb-details">
              <summary>{t("matterStyleWhat")}</summary>
              <p className="wb-muted">{t("styleHint")}</p>
            </details>
            <div className="wb-option-actions">
              {matters.length > 0 ? (
                <button type="button" className="wb-chip" onClick={() => setCreateOpen(false)}>
                  {t("matterCreateCancel")}
                </button>
              ) : null}
              <button type="button" className="wb-button wb-create-button" disabled={!canCreate} onClick={onCreate}>
                {busy === "create" ? t("createBusy") : t("matterCreateSelect")}
              </button>
            </div>
          </div>
        ) : (
          <button
            type="button"
            className="wb-option wb-option-new"
            onClick={() => {
              setRenaming(null);
              setCreateOpen(true);
            }}
          >
            <PlusIcon />
            <span>{t("matterNew")}</span>
          </button>
        )
      ) : null}
    </section>
  );
}
