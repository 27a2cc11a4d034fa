// Turns the citations of a rendered answer into chips that open the cited page: the
// `.cite` marks the Markdown renderer left, and bracketed chapter names. Runs on the
// sanitised DOM, so the chips' markup is built here and never passes through HTML.
import { h } from './ui.js';
import { t } from './i18n.js';
import { api } from './api.js';
import { parseCitation, resolveCitation, findChapterLabels, shortName, placeText } from './citations.js';
import { openReader } from './reader_link.js';
import { showExcerpt, hideExcerpt } from './cite_popover.js';

const SKIP = 'code, pre, a, button, .katex, .cite, .cite-group';
const PAGE_PART = /[Pp]{1,2}\.\s?(?:\d|[ivxlcIVXLC])|第\s?\d/;

// The citations found in `root`, parsed: what the course's books must be asked about
// when the turn has no recorded sources.
export function citationsIn(root) {
  return [...root.querySelectorAll('span.cite')].map((el) => parseCitation(el.textContent)).filter(Boolean);
}

// Replaces the citations in `root` by chips leading to `sources` (the turn's, see
// resolveCitation; `labels` there too); a citation that leads nowhere becomes plain
// text. A chapter label whose chapter is not among the sources stays text beside the
// chip of its page; a book's title is part of its chip.
export function linkCitations(root, sources, labels = false) {
  for (const mark of [...root.querySelectorAll('span.cite')]) {
    const text = mark.textContent;
    const cite = parseCitation(text);
    const targets = cite ? resolveCitation(cite, sources, labels) : [];
    if (!targets.length) {
      mark.replaceWith(document.createTextNode(text));
      continue;
    }
    const whole = cite.book || (cite.chapter && targets.some((tg) => tg.chapter === cite.chapter));
    const at = whole ? 0 : text.search(PAGE_PART);
    const trail = whole ? '' : (text.endsWith('】') && text.startsWith('【') ? '】' : '');
    mark.replaceWith(text.slice(0, at), chip(targets, text), trail);
  }
  const chapters = [...new Set(sources.map((s) => s.chapter).filter(Boolean))];
  if (chapters.length) linkChapterLabels(root, chapters, sources);
}

function linkChapterLabels(root, chapters, sources) {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    acceptNode: (n) => (n.parentElement && n.parentElement.closest(SKIP) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  const nodes = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.data.includes('[') || n.data.includes('【')) nodes.push(n);
  for (const node of nodes) {
    const labels = findChapterLabels(node.data, chapters);
    if (!labels.length) continue;
    const parts = [];
    let pos = 0;
    for (const l of labels) {
      parts.push(node.data.slice(pos, l.start), chip(resolveCitation({ chapter: l.chapter }, sources), node.data.slice(l.start, l.end)));
      pos = l.end;
    }
    parts.push(node.data.slice(pos));
    node.replaceWith(...parts);
  }
}

// One chip per book; a citation that two books match names both, side by side.
function chip(targets, written) {
  const links = targets.map((tg) => link(tg, written));
  if (links.length === 1) return links[0];
  return h('span.cite-group', { role: 'group', 'aria-label': written }, links);
}

function link(tg, written) {
  const place = placeText(tg);
  const text = `${shortName(tg.filename)} ${place}`.trim();
  const head = [tg.filename, tg.page != null ? place : null, tg.chapter || null].filter(Boolean).join(' · ');
  const el = h('button.cite', {
    type: 'button',
    // The name starts with the chip's text, as a voice command would say it.
    'aria-label': `${text} ${t('cite.open', tg.filename, place)}`,
    dataset: { resource: tg.resourceId, page: tg.page ?? '', written },
    onclick: () => {
      hideExcerpt(el);
      performance.clearMarks('cite-click');
      performance.mark('cite-click');
      openReader(tg.resourceId, tg.page, { find: tg.excerpt, chunkId: tg.chunkId, fromCite: true });
    },
  }, text);
  const show = () => showExcerpt(el, head, excerptOf(tg));
  el.addEventListener('mouseenter', show);
  el.addEventListener('focus', show);
  el.addEventListener('mouseleave', () => hideExcerpt(el));
  el.addEventListener('blur', () => hideExcerpt(el));
  el.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') hideExcerpt(el);
  });
  return el;
}

// Answers stored before sources were recorded know only the page: its text is asked
// for on the first hover, once.
const pageTexts = new Map();
function excerptOf(tg) {
  if (tg.excerpt || tg.page == null) return tg.excerpt;
  const key = `${tg.resourceId}:${tg.page}`;
  if (!pageTexts.has(key)) {
    pageTexts.set(key, api.page(tg.resourceId, tg.page).then((p) => Array.from(p.text || '').slice(0, 300).join('').trim() || null));
    pageTexts.get(key).catch(() => pageTexts.delete(key));
  }
  return pageTexts.get(key);
}
