// Searching a course's textbooks from the course page: hits listed under the box as
// the learner types; a hit opens the reader at its page with its snippet highlighted.
import { h, mount } from '../ui.js';
import { t } from '../i18n.js';
import { api } from '../api.js';
import { shortName } from '../citations.js';
import { openReader } from '../reader_link.js';

const WAIT_MS = 250;

export function searchBox(cid) {
  const input = h('input.search-input#course-search', {
    type: 'search', placeholder: t('search.placeholder'), 'aria-label': t('search.label'), autocomplete: 'off',
    'aria-controls': 'search-results',
  });
  const results = h('div.search-results#search-results', { hidden: true, role: 'region', 'aria-label': t('search.label') });
  const el = h('div.course-search', { role: 'search' }, input, results);
  let timer = 0;
  let ctrl = null;

  const hide = () => {
    results.hidden = true;
  };
  const showList = (...children) => {
    mount(results, ...children);
    results.hidden = false;
  };

  async function run(q) {
    if (ctrl) ctrl.abort();
    ctrl = new AbortController();
    const mine = ctrl;
    try {
      const { hits } = await api.search(cid, q, 20, mine.signal);
      if (mine !== ctrl) return;
      const list = hits || [];
      showList(
        h('p.search-count', list.length ? t('search.count', list.length) : t('search.none', q)),
        list.length ? h('ol.hits', list.map((hit) => hitItem(hit, hide))) : null);
    } catch (err) {
      if (mine.signal.aborted) return;
      showList(h('p.error', t('search.failed', err.message)));
    }
  }

  // A blank box asks nothing: the server refuses an empty search.
  input.addEventListener('input', () => {
    clearTimeout(timer);
    const q = input.value.trim();
    if (!q) {
      if (ctrl) ctrl.abort();
      ctrl = null;
      hide();
      return;
    }
    timer = setTimeout(() => run(q), WAIT_MS);
  });
  input.addEventListener('focus', () => {
    if (input.value.trim() && results.childElementCount) {
      results.hidden = false;
    }
  });
  el.addEventListener('keydown', (e) => {
    const items = [...results.querySelectorAll('button.hit')];
    const at = items.indexOf(document.activeElement);
    if (e.key === 'Escape') {
      // Taken only to close the list; otherwise it is left to the study view, whose Esc
      // stops an answer.
      if (results.hidden) return;
      hide();
      input.focus();
    } else if (e.key === 'ArrowDown' && items.length && !results.hidden) {
      items[Math.min(items.length - 1, at + 1)].focus();
    } else if (e.key === 'ArrowUp' && at >= 0) {
      (at === 0 ? input : items[at - 1]).focus();
    } else {
      return;
    }
    e.preventDefault();
  });
  // Leaving the box closes the list, but not the press on a hit that takes the focus
  // away: some engines do not focus a pressed button, so the click would find it gone.
  let pressing = false;
  results.addEventListener('pointerdown', () => {
    pressing = true;
    window.addEventListener('pointerup', () => setTimeout(() => { pressing = false; }, 0), { once: true });
  });
  el.addEventListener('focusout', (e) => {
    if (!pressing && !el.contains(e.relatedTarget)) hide();
  });
  return el;
}

function hitItem(hit, done) {
  const where = [shortName(hit.filename), hit.chapter, hit.page != null ? t('search.page', hit.label ?? hit.page) : null]
    .filter(Boolean).join(' · ');
  // `marks` count code points of the snippet.
  const cps = Array.from(hit.snippet || '');
  const parts = [];
  let pos = 0;
  for (const [start, len] of hit.marks || []) {
    if (start < pos || len <= 0) continue;
    parts.push(cps.slice(pos, start).join(''), h('mark', cps.slice(start, start + len).join('')));
    pos = start + len;
  }
  parts.push(cps.slice(pos).join(''));
  const find = (hit.snippet || '').replace(/^…|…$/g, '').trim();
  return h('li', h('button.hit', {
    type: 'button',
    title: hit.filename,
    dataset: { resource: hit.resource_id, page: hit.page ?? '' },
    onclick: () => {
      done();
      openReader(hit.resource_id, hit.page, { find, chunkId: hit.chunk_id });
    },
  }, h('span.hit-where', where), h('span.hit-snippet', parts)));
}
