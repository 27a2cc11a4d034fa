// The handle between the page and the reader: drag it, or focus it and use the arrow
// keys (Home/End for the narrowest and widest), to share the width between them.
import { h } from '../../ui.js';
import { t } from '../../i18n.js';

export const MIN_READER = 320;
export const MIN_MAIN = 420;
const STEP = 40;

// `container` holds both; `getWidth()`/`setWidth(px)` read and set the reader's width;
// `onDone(px)` runs when a resize ends.
export function splitter(container, { getWidth, setWidth, onDone }) {
  const el = h('div.splitter', {
    role: 'separator',
    tabindex: '0',
    'aria-orientation': 'vertical',
    'aria-label': t('reader.resize'),
  });
  const max = () => Math.max(MIN_READER, container.clientWidth - MIN_MAIN - el.offsetWidth);
  const apply = (px) => {
    const w = Math.round(Math.min(max(), Math.max(MIN_READER, px)));
    setWidth(w);
    el.setAttribute('aria-valuemin', String(MIN_READER));
    el.setAttribute('aria-valuemax', String(Math.round(max())));
    el.setAttribute('aria-valuenow', String(w));
    return w;
  };

  el.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    el.setPointerCapture(e.pointerId);
    el.classList.add('dragging');
    const startX = e.clientX;
    const startW = getWidth();
    let w = startW;
    // The reader is on the right: moving the handle left widens it.
    const move = (ev) => { w = apply(startW + (startX - ev.clientX)); };
    const up = () => {
      el.classList.remove('dragging');
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', up);
      el.removeEventListener('pointercancel', up);
      onDone(w);
    };
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', up);
    el.addEventListener('pointercancel', up);
  });
  el.addEventListener('keydown', (e) => {
    const now = getWidth();
    const next = { ArrowLeft: now + STEP, ArrowRight: now - STEP, Home: MIN_READER, End: max() }[e.key];
    if (next === undefined) return;
    e.preventDefault();
    onDone(apply(next));
  });
  return { el, apply };
}
