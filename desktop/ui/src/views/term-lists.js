// Changes to the matter's term lists from the review step. Each change that can alter what
// is detected runs detection again, but only while a file's review is loaded.

// Removes `term` from `list` ("deny" or "allow") of the matter, or from the list of all
// matters when `list` is "global". Answers nothing; failures reach the caller.
export async function removeTerm(core, { matterId, list, term, loaded }, { setLexicon, setGlobalAllow, forgetListed, redetect }) {
  if (list === "global") {
    const next = await core.removeGlobalAllowTerm(term);
    setGlobalAllow(Array.isArray(next) ? next : []);
  } else {
    if (!matterId) return;
    setLexicon(await core.removeLexiconTerm(matterId, list, term));
    // The refusal cards list must-redact terms by name: a removed one must not linger there.
    if (list === "deny") forgetListed();
  }
  if (loaded) await redetect();
}

// Empties one list of the matter, then as above.
export async function clearTerms(core, { matterId, list, loaded }, { setLexicon, forgetListed, redetect }) {
  if (!matterId) return;
  setLexicon(await core.clearLexicon(matterId, list));
  if (list === "deny") forgetListed();
  if (loaded) await redetect();
}
