// Chapter mastery as a list that stays readable at a hundred chapters and more: grouped by
// book and by top-level chapter, each group collapsible, its chapters as bars sorted by
// mastery. Chapters without practice wait behind one "show all" button.
import { h, formatScore } from '../ui.js';
import { t } from '../i18n.js';

// "3.2.1 xxx" → "3", "１２ 章" → "12", "第4章" → "4"; "" when the title has no leading number.
export function topChapter(title) {
  const ascii = String(title).replace(/[０-９]/g, (d) => String.fromCharCode(d.charCodeAt(0) - 0xfee0));
  const m = /^\s*(?:第\s*)?(\d+)/.exec(ascii);
  return m ? String(Number(m[1])) : '';
}

// The one title of the group that is its chapter itself ("3 Loops", not "3.1 Feedback").
function headTitle(key, rows) {
  const head = rows.find((r) => topChapter(r.chapter) === key
    && !/^\s*(?:第\s*)?[0-9０-９]+\s*[.．][0-9０-９]/.test(r.chapter));
  return head ? head.chapter : t('stats.chapterN', key);
}

const practised = (r) => r.avg !== null && r.avg !== undefined;
const byMastery = (a, b) => (practised(b) - practised(a)) || (b.avg ?? 0) - (a.avg ?? 0) || a.order - b.order;

// Books in catalogue order, each with its top-level groups in catalogue order, each
// group's rows sorted by mastery, practised first. `books` maps a chapter to its book.
export function groupMastery(mastery, books) {
  const bookOf = new Map(books.map((b) => [b.chapter, b]));
  const out = new Map();
  mastery.forEach((m, order) => {
    const b = bookOf.get(m.chapter);
    const bookKey = b ? b.resource_id : '';
    if (!out.has(bookKey)) out.set(bookKey, { name: (b && b.filename) || t('stats.noBook'), groups: new Map() });
    const groups = out.get(bookKey).groups;
    const key = topChapter(m.chapter);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push({ ...m, order });
  });
  return [...out.values()].map((book) => {
    // A book's unnumbered chapters come after its numbered ones.
    const keys = [...book.groups.keys()].sort((a, b) => (a === '') - (b === ''));
    return {
      name: book.name,
      groups: keys.map((key) => {
        const rows = book.groups.get(key);
        return { title: key ? headTitle(key, rows) : t('stats.otherGroup'), rows: rows.sort(byMastery) };
      }),
    };
  });
}

function bar(r) {
  const done = practised(r);
  return h(`li.mastery-row${done ? '' : '.unpractised'}`,
    h('span.ch', { title: r.chapter }, r.chapter),
    h('span.track', { 'aria-hidden': 'true' }, h('span.fill', { style: `width:${done ? Math.max(0, Math.min(100, r.avg)) : 0}%` })),
    h('span.val', done ? formatScore(r.avg) : '—'),
    h('span.n', done ? t('stats.times', r.n) : t('stats.noPractice')));
}

function summaryOf(title, rows) {
  const done = rows.filter(practised);
  const avg = done.length ? done.reduce((s, r) => s + r.avg, 0) / done.length : null;
  return h('summary',
    h('span.title', { title }, title),
    h('span.count', t('stats.practised', done.length, rows.length)),
    h('span.val', formatScore(avg === null ? null : Math.round(avg * 10) / 10)));
}

function group(title, rows, cls) {
  const any = rows.some(practised);
  return h(`details.${cls}${any ? '' : '.unpractised'}`, { open: any ? '' : null },
    summaryOf(title, rows),
    h('ul.mastery-rows', rows.map(bar)));
}

// A group of one chapter (a book of top-level chapters only, a note file) needs no level
// of its own: its bar stands with the neighbouring ones.
function groupsOf(groups) {
  if (groups.length === 1) return h('ul.mastery-rows', groups[0].rows.map(bar));
  const out = [];
  for (const g of groups) {
    if (g.rows.length > 1) out.push(group(g.title, g.rows, 'mastery-group'));
    else if (out.at(-1)?.tagName === 'UL') out.at(-1).appendChild(bar(g.rows[0]));
    else out.push(h('ul.mastery-rows', bar(g.rows[0])));
  }
  return out;
}

// The list into `box`; an empty note when the course has no chapters.
export function masteryList(box, mastery, books) {
  if (!mastery.length) {
    box.replaceChildren(h('p.empty', t('res.noChapters')));
    return;
  }
  const books_ = groupMastery(mastery, books);
  const hidden = mastery.filter((m) => !practised(m)).length;
  const showAll = hidden > 0 && hidden < mastery.length;
  box.classList.toggle('practised-only', showAll);
  const toggle = showAll ? h('button.secondary.small.show-all', { type: 'button', 'aria-pressed': 'false' }, t('stats.showAll', hidden)) : null;
  toggle?.addEventListener('click', () => {
    const all = box.classList.toggle('practised-only') === false;
    toggle.setAttribute('aria-pressed', String(all));
    toggle.textContent = all ? t('stats.hideUnpractised') : t('stats.showAll', hidden);
  });
  box.replaceChildren(
    ...books_.map((b) => {
      const inner = groupsOf(b.groups);
      const rows = b.groups.flatMap((g) => g.rows);
      const any = rows.some(practised);
      return h(`details.mastery-book${any ? '' : '.unpractised'}`, { open: any || !showAll ? '' : null }, summaryOf(b.name, rows), inner);
    }),
    ...(toggle ? [toggle] : []));  // replaceChildren would write a null as the text "null"
}
