// First-run screens: welcome, create, confirm, restore and setup.

async function newSeed() {
  const phrase = await invoke("new_seed");
  const list = $("words");
  list.replaceChildren();
  for (const w of String(phrase).split(" ")) {
    const li = document.createElement("li");
    li.textContent = w;
    list.appendChild(li);
  }
}
