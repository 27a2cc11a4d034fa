// Printed page labels ("iv", "A-3", "17") against page numbers (1-based, the PDF's
// page order). No DOM here.

// The page that `input` names: a printed label first, as the learner reads it on the
// page (exactly, then ignoring case), else a page number from 1 to `pages`. Null when
// it names none.
export function pageForInput(input, labels, pages) {
  const s = String(input ?? '').trim();
  if (!s) return null;
  if (labels) {
    let i = labels.indexOf(s);
    if (i < 0) i = labels.findIndex((l) => l != null && l.toLowerCase() === s.toLowerCase());
    if (i >= 0) return i + 1;
  }
  if (/^\d+$/.test(s)) {
    const n = Number(s);
    if (n >= 1 && n <= pages) return n;
  }
  return null;
}

// What the page box shows for page `n`: its label, or its number without one.
export function labelOf(n, labels) {
  const l = labels && labels[n - 1];
  return l != null && l !== '' ? l : String(n);
}
