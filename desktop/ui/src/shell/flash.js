// The flash of a located element, and the keys that press a mark drawn as a span.
export const FLASH_MS = 2400;

// Scrolls an element smoothly to the middle of its pane and restarts its flash;
// a newer flash cancels the older timer.
export function flashElement(element, timer) {
  if (!element) return;
  element.scrollIntoView?.({ behavior: "smooth", block: "center" });
  for (const other of document.querySelectorAll(".wb-flash")) other.classList.remove("wb-flash");
  void element.offsetWidth; // restarts the animation
  element.classList.add("wb-flash");
  clearTimeout(timer.current);
  timer.current = setTimeout(() => element.classList.remove("wb-flash"), FLASH_MS);
}

// Enter and Space act as a click on an element with the button role.
export const pressKeys = (action) => (e) => {
  if (e.key === "Enter" || e.key === " ") {
    e.preventDefault();
    action();
  }
};
