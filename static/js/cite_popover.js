// The excerpt behind a citation chip, shown beside the chip while it is hovered or
// focused. One box serves every chip; its texts are set as text, never as markup.
import { h } from './ui.js';
import { t } from './i18n.js';

let box = null;
let owner = null;

function ensureBox() {
  if (!box) {
    box = h('div.cite-pop#cite-pop', { role: 'tooltip', hidden: true },
      h('strong.cite-pop-head'), h('p.cite-pop-text'), h('small.cite-pop-hint'));
    document.body.appendChild(box);
  }
  return box;
}

// Shows `head` and the excerpt that `excerpt` resolves to (a text, null, or a promise
// of either) beside `chip`.
export function showExcerpt(chip, head, excerpt) {
  const el = ensureBox();
  owner = chip;
  el.querySelector('.cite-pop-head').textContent = head;
  const text = el.querySelector('.cite-pop-text');
  el.querySelector('.cite-pop-hint').textContent = t('cite.hint');
  const fill = (s) => {
    if (owner !== chip) return;
    text.textContent = s || t('cite.noExcerpt');
    text.classList.toggle('none', !s);
    place(el, chip);
  };
  if (excerpt && typeof excerpt.then === 'function') {
    fill(t('common.loading'));
    excerpt.then(fill, () => fill(null));
  } else {
    fill(excerpt);
  }
  el.hidden = false;
  chip.setAttribute('aria-describedby', 'cite-pop');
  place(el, chip);
  // The box stays where it was put: scrolling the conversation would leave it behind.
  window.addEventListener('scroll', () => hideExcerpt(chip), { capture: true, once: true });
}

export function hideExcerpt(chip) {
  if (!box || (chip && owner !== chip)) return;
  if (owner) owner.removeAttribute('aria-describedby');
  owner = null;
  box.hidden = true;
}

// Below the chip, or above it when the window has no room below; kept inside the window.
function place(el, chip) {
  const r = chip.getBoundingClientRect();
  const w = Math.min(380, window.innerWidth - 16);
  el.style.maxWidth = `${w}px`;
  const { height, width } = el.getBoundingClientRect();
  const below = r.bottom + 6 + height <= window.innerHeight - 8;
  el.style.top = `${Math.max(8, below ? r.bottom + 6 : r.top - 6 - height)}px`;
  el.style.left = `${Math.max(8, Math.min(r.left, window.innerWidth - 8 - width))}px`;
}
