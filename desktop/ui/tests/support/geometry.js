// Geometry checks of the page as a person sees it, shared by the browser tests (chromium) and the
// window tests (the real web view through WebDriver). The source is evaluated in the page; each
// check answers a list of problems, empty when the page is sound.
globalThis.zrGeometry = (() => {
  const SLACK = 1; // px of rounding allowed at an edge
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const box = (el) => el.getBoundingClientRect();
  const shown = (el) => {
    const r = box(el);
    return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== "hidden";
  };
  const name = (el) => {
    const text = (el.getAttribute("aria-label") || el.textContent || "").trim().replace(/\s+/g, " ").slice(0, 40);
    return `${el.tagName.toLowerCase()}.${[...el.classList].join(".")} "${text}"`;
  };

  // The part of the window an element can be seen in: the viewport cut by every ancestor that
  // clips its overflow.
  function visibleArea(el) {
    let top = 0;
    let left = 0;
    let bottom = window.innerHeight;
    let right = window.innerWidth;
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === "visible" && s.overflowY === "visible") continue;
      const r = box(a);
      top = Math.max(top, r.top);
      left = Math.max(left, r.left);
      bottom = Math.min(bottom, r.bottom);
      right = Math.min(right, r.right);
    }
    return { top, left, bottom, right };
  }

  // Page bars at the bottom of the window cover what scrolls under them.
  function coveredBottom() {
    let bottom = window.innerHeight;
    for (const bar of document.querySelectorAll(".wb-pagebar")) {
      const r = box(bar);
      if (shown(bar) && r.top < window.innerHeight && r.bottom >= window.innerHeight - SLACK) bottom = Math.min(bottom, r.top);
    }
    return bottom;
  }

  function inside(el, area) {
    const r = box(el);
    return r.top >= area.top - SLACK && r.bottom <= area.bottom + SLACK && r.left >= area.left - SLACK && r.right <= area.right + SLACK;
  }

  // Every row can be scrolled into view and then stands whole in the part of the window that shows it.
  async function rowsReachable(rowSelector) {
    const problems = [];
    const rows = [...document.querySelectorAll(rowSelector)];
    if (rows.length === 0) return [`no rows ${rowSelector}`];
    for (const row of rows) {
      row.scrollIntoView({ block: "center", inline: "nearest" });
      await frame();
      const area = visibleArea(row);
      area.bottom = Math.min(area.bottom, coveredBottom());
      const r = box(row);
      if (r.height > area.bottom - area.top + SLACK) {
        // A row taller than its window: its top must show.
        if (r.top < area.top - SLACK || r.top > area.bottom) problems.push(`${name(row)}: its top cannot be seen`);
      } else if (!inside(row, area)) {
        problems.push(`${name(row)}: clipped at ${JSON.stringify(r.toJSON())} in ${JSON.stringify(area)}`);
      }
    }
    window.scrollTo(0, 0);
    return problems;
  }

  // With the page scrolled to its top, each of the selectors stands whole inside the window and
  // above any page bar it does not belong to.
  function inView(selectors) {
    window.scrollTo(0, 0);
    const problems = [];
    for (const sel of selectors) {
      const el = document.querySelector(sel);
      if (!el) {
        problems.push(`${sel}: not in the page`);
        continue;
      }
      const area = visibleArea(el);
      if (!el.closest(".wb-pagebar")) area.bottom = Math.min(area.bottom, coveredBottom());
      if (!inside(el, area)) problems.push(`${sel}: outside the window at ${JSON.stringify(box(el).toJSON())}`);
    }
    return problems;
  }

  // The two elements stand in one row, the first on the left.
  function sideBySide(leftSel, rightSel) {
    const a = document.querySelector(leftSel);
    const b = document.querySelector(rightSel);
    if (!a || !b) return [`${!a ? leftSel : rightSel}: not in the page`];
    const ra = box(a);
    const rb = box(b);
    const problems = [];
    if (rb.left < ra.right - SLACK) problems.push(`${rightSel} is not right of ${leftSel}`);
    if (rb.top > ra.bottom || ra.top > rb.bottom) problems.push(`${leftSel} and ${rightSel} share no row`);
    return problems;
  }

  function stacked(topSel, belowSel) {
    const a = document.querySelector(topSel);
    const b = document.querySelector(belowSel);
    if (!a || !b) return [`${!a ? topSel : belowSel}: not in the page`];
    return box(b).top >= box(a).bottom - SLACK ? [] : [`${belowSel} is not below ${topSel}`];
  }

  // The part of an element that can be seen (not under a page bar), or null.
  function seen(el) {
    const r = box(el);
    const area = visibleArea(el);
    if (!el.closest(".wb-pagebar")) area.bottom = Math.min(area.bottom, coveredBottom());
    const top = Math.max(r.top, area.top);
    const bottom = Math.min(r.bottom, area.bottom);
    const left = Math.max(r.left, area.left);
    const right = Math.min(r.right, area.right);
    return bottom > top && right > left ? { top, bottom, left, right } : null;
  }

  // No two controls that can be seen touch or overlap: at least `gap` px between them across or
  // down. Joined controls (segments, the Replace/Keep pair) are one control.
  function apart(selectors, gap = 2) {
    const els = [...document.querySelectorAll(selectors.join(","))].filter(
      (el) => shown(el) && seen(el) && !el.closest(".wb-segment, .wb-decide, .wb-sr-only"),
    );
    const problems = [];
    for (let i = 0; i < els.length; i++) {
      for (let j = i + 1; j < els.length; j++) {
        if (els[i].contains(els[j]) || els[j].contains(els[i])) continue;
        const a = seen(els[i]);
        const b = seen(els[j]);
        const across = Math.max(b.left - a.right, a.left - b.right);
        const down = Math.max(b.top - a.bottom, a.top - b.bottom);
        if (across < gap && down < gap) problems.push(`${name(els[i])} touches ${name(els[j])}`);
      }
    }
    return problems;
  }

  // The first face of the element's text is a Latin one: a CJK face draws a right single quote
  // about one em wide, a Latin face about a quarter em.
  function latinFace(selector) {
    const el = document.querySelector(selector);
    if (!el) return [`${selector}: not in the page`];
    const s = getComputedStyle(el);
    const ctx = document.createElement("canvas").getContext("2d");
    ctx.font = `${s.fontWeight} 40px ${s.fontFamily}`;
    const quote = ctx.measureText("\u2019").width / 40;
    return quote < 0.5 ? [] : [`${selector}: a quote is ${quote.toFixed(2)} em wide in ${s.fontFamily}`];
  }

  // Each figure and its words stand on one line.
  function figuresOnOneLine(selector) {
    const problems = [];
    for (const stat of document.querySelectorAll(selector)) {
      const parts = [...stat.children].filter(shown);
      for (const p of parts.slice(1)) {
        if (box(p).top >= box(parts[0]).bottom - SLACK) problems.push(`${name(stat)}: its words fall below its figure`);
      }
    }
    return problems;
  }

  return { rowsReachable, inView, sideBySide, stacked, apart, latinFace, figuresOnOneLine };
})();
