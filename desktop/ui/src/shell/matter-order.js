// The last used matter first, then newest first; equal times keep the list's order.
export function orderMatters(matters, lastId) {
  const rank = (m) => (m.id === lastId ? 0 : 1);
  return matters
    .map((m, i) => ({ m, i }))
    .sort((a, b) => rank(a.m) - rank(b.m) || (b.m.createdUnix ?? 0) - (a.m.createdUnix ?? 0) || a.i - b.i)
    .map(({ m }) => m);
}

export function searchMatters(matters, query) {
  const q = query.trim().toLowerCase();
  return q === "" ? matters : matters.filter((m) => String(m.name).toLowerCase().includes(q));
}
