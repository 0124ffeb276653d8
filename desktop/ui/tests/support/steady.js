// Whether the review list holds still once its results are shown, shared by the browser tests
// (chromium) and the window tests (the real web view through WebDriver). The source is evaluated in
// the page; `zrSteady.start()` is called before the list appears. From the first time the list is
// seen, the list's box, the box of each row that can be seen in it then and the controls named in
// `also` are measured at every frame, every 10 ms and whenever the list's size changes, all in window
// coordinates (what a pointer aims at). A frame's callback and a timer run before the browser's own
// work on the next frame, so a layout the browser still mends in its rendering step is seen as it is
// handed to scripts, and to WebDriver's clicks; and a loaded machine that draws few frames is still
// measured. `zrSteady.stop()` answers how often it measured and every move larger than `slack` px.
globalThis.zrSteady = (() => {
  let run = null;
  const round = (v) => Math.round(v * 10) / 10;

  function measure(list, rowCss, also) {
    const out = new Map();
    const r = list.getBoundingClientRect();
    out.set("list top", r.top);
    out.set("list height", r.height);
    for (const row of list.querySelectorAll(rowCss)) {
      const b = row.getBoundingClientRect();
      const name = row.dataset.entity ?? row.textContent.slice(0, 30);
      out.set(`row ${name} top`, b.top);
      out.set(`row ${name} height`, b.height);
    }
    for (const css of also) {
      const e = document.querySelector(css);
      if (e) out.set(`${css} top`, e.getBoundingClientRect().top);
    }
    return out;
  }

  // The rows a person can aim at in the first frame: those inside the list's visible box.
  function aimed(list, rowCss) {
    const r = list.getBoundingClientRect();
    const names = new Set();
    for (const row of list.querySelectorAll(rowCss)) {
      const b = row.getBoundingClientRect();
      if (b.bottom > r.top && b.top < r.bottom) names.add(row.dataset.entity ?? row.textContent.slice(0, 30));
    }
    return names;
  }

  return {
    start({ list = ".wb-review-list", rows = ".wb-entity", also = [], slack = 2 } = {}) {
      const state = { samples: 0, firstAt: null, first: null, keep: null, moves: new Map(), stopped: false, error: null, timer: null, watched: null };
      run = state;
      const sample = () => {
        if (state.stopped) return;
        try {
          const root = document.querySelector(list);
          if (!root) return;
          if (!state.watched) {
            state.watched = new ResizeObserver(sample);
            state.watched.observe(root);
          }
          const now = measure(root, rows, also);
          state.samples += 1;
          if (state.first === null) {
            state.first = now;
            state.firstAt = performance.now();
            const names = aimed(root, rows);
            state.keep = (key) => !key.startsWith("row ") || names.has(key.replace(/^row /, "").replace(/ (top|height)$/, ""));
            return;
          }
          for (const [key, was] of state.first) {
            if (!state.keep(key)) continue;
            const is = now.get(key);
            const moved = is === undefined ? Infinity : Math.abs(is - was);
            if (moved > slack && !(state.moves.get(key)?.by >= moved)) {
              state.moves.set(key, { what: key, from: round(was), to: is === undefined ? null : round(is), by: round(moved), ms: Math.round(performance.now() - state.firstAt) });
            }
          }
        } catch (e) {
          if (state.error === null) state.error = String(e && e.stack ? e.stack : e);
        }
      };
      const frame = () => {
        if (state.stopped) return;
        requestAnimationFrame(frame);
        sample();
      };
      requestAnimationFrame(frame);
      state.timer = setInterval(sample, 10);
      return true;
    },
    // ms since the list was first seen, or null before it.
    sinceFirst() {
      return run?.firstAt == null ? null : Math.round(performance.now() - run.firstAt);
    },
    stop() {
      if (!run) return null;
      run.stopped = true;
      clearInterval(run.timer);
      run.watched?.disconnect();
      return { samples: run.samples, shown: run.first !== null, moves: [...run.moves.values()], error: run.error ?? null };
    },
  };
})();
