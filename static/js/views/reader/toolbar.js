// The reader's controls: previous/next, the page box (printed label or number), zoom,
// the table of contents and closing. It only reports what the learner asks for.
import { h, mount } from '../../ui.js';
import { t } from '../../i18n.js';
import { labelOf } from './labels.js';

export const ZOOMS = [0.5, 0.75, 1, 1.25, 1.5, 2, 2.5, 3];

// `on`: {prev, next, goto(text), zoom(step: -1 | 0 | 1), toc()}.
export function toolbar(on) {
  const pageInput = h('input.page-input', { type: 'text', inputmode: 'text', 'aria-label': t('reader.goto'), title: t('reader.goto') });
  const count = h('span.page-count');
  const form = h('form.goto', pageInput, count);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    on.goto(pageInput.value);
  });
  const button = (cls, label, text, fn) => h(`button.small.secondary.${cls}`, { type: 'button', 'aria-label': label, title: label, onclick: fn }, text);
  const prev = button('prev', t('reader.prev'), '‹', on.prev);
  const next = button('next', t('reader.next'), '›', on.next);
  const zoomOut = button('zoom-out', t('reader.zoomOut'), '−', () => on.zoom(-1));
  const fit = button('zoom-fit', t('reader.fit'), '100%', () => on.zoom(0));
  // Its name starts with the percentage it shows, as a voice command would say it.
  const showFit = (pct) => {
    fit.textContent = pct;
    fit.setAttribute('aria-label', `${pct} ${t('reader.fit')}`);
  };
  showFit('100%');
  const zoomIn = button('zoom-in', t('reader.zoomIn'), '+', () => on.zoom(1));
  const toc = button('toc-toggle', t('reader.toc'), t('reader.toc'), on.toc);
  toc.setAttribute('aria-expanded', 'false');
  const pager = h('div.pager', prev, form, next);
  const zoom = h('div.zoom', zoomOut, fit, zoomIn);
  const el = h('div.reader-tools', pager, zoom, toc);

  return {
    el,
    tocButton: toc,
    // Page `n` of `pages` (null: a book read as text, without pages).
    show(n, pages, labels) {
      pager.hidden = !pages;
      zoom.hidden = !pages;
      if (!pages) return;
      pageInput.value = labelOf(n, labels);
      count.textContent = labels ? t('reader.count', n, pages) : t('reader.of', pages);
      prev.disabled = n <= 1;
      next.disabled = n >= pages;
    },
    // In text mode previous and next step through the chunks.
    showText(hasPrev, hasNext) {
      pager.hidden = false;
      zoom.hidden = true;
      form.hidden = true;
      prev.disabled = !hasPrev;
      next.disabled = !hasNext;
    },
    showPages() {
      form.hidden = false;
    },
    showZoom(z) {
      showFit(`${Math.round(z * 100)}%`);
      zoomOut.disabled = z <= ZOOMS[0];
      zoomIn.disabled = z >= ZOOMS[ZOOMS.length - 1];
    },
  };
}

// The book's chapters, each with the label of its first page; `onPick(chapter)`.
export function tocList(chapters, labels, onPick) {
  const list = h('nav.reader-toc', { 'aria-label': t('reader.toc'), hidden: true });
  if (!chapters.length) {
    mount(list, h('p.empty', t('reader.noToc')));
    return list;
  }
  mount(list, h('ol', chapters.map((c) => h('li',
    h('button.toc-item', { type: 'button', dataset: { page: c.page ?? '' }, onclick: () => onPick(c) },
      h('span.toc-title', c.title),
      c.page != null ? h('span.toc-page', labelOf(c.page, labels)) : null)))));
  return list;
}

// Marks the chapter that page `n` lies in: the last one that begins at or before it.
export function markChapter(list, n) {
  let current = null;
  for (const b of list.querySelectorAll('.toc-item')) {
    b.removeAttribute('aria-current');
    const p = Number(b.dataset.page);
    if (b.dataset.page !== '' && p <= n) current = b;
  }
  if (current) current.setAttribute('aria-current', 'true');
}
