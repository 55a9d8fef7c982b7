// Handlers shared by every screen, then the start of the page.

for (const el of document.querySelectorAll("[data-go]")) {
  el.addEventListener("click", () => go(el.dataset.go, el.dataset.keep).catch(() => {}));
}
for (const el of document.querySelectorAll("[data-page]")) {
  el.addEventListener("click", () => page(el.dataset.page));
}
for (const el of document.querySelectorAll("[data-goto]")) {
  el.addEventListener("click", () => {
    page(el.dataset.goto);
    const to = el.dataset.to && $(el.dataset.to);
    if (to) bringIntoView(to);
  });
}

boot();
