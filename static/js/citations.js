// Page citations in an answer and the books they point to. No DOM here: the forms are
// read from text, and a citation is resolved against the sources of its turn (or, for
// answers stored before sources were recorded, against the course's books).
//
// Forms: "p.12", "P. 12", "pp. 12-14", "p. 12–14", "第 12 页", "第12-14页", "第12至14页";
// a range may use -, –, —, ~ or ～. A chapter label is a chapter's name in brackets, as
// the excerpt heads given to the model write it ("【[2.3 Vectors] p.12】"): "[2.3 Vectors]
// p.12" or "【[2.3 Vectors] p.12】" is one citation whose page is looked for in that
// chapter first, and a bracketed name alone ("[2.3 Vectors]", "【2.3 Vectors】") cites the
// chapter when it is exactly the name of a chapter the turn drew on; any other bracketed
// text stays text.
//
// A book's title in 《》 may come first, as the heads of a course of several books write
// it ("【《R-intro》 [2 Simple manipulations] p.8】"): "《R-intro》p.8", "《R-intro》第8页".
// A page may be a printed label in roman numerals ("p.iv", "pp. ii-v"); such pages are
// matched only against printed labels.

const DASH = '\\s?[-–—~～至]\\s?';
const ROMAN = '(?:[ivxlc]+|[IVXLC]+)(?![A-Za-z0-9])';
const NUM = `(?:\\d+|${ROMAN})`;
const PAGE = `(?:[Pp]{1,2}\\.\\s?${NUM}(?:${DASH}${NUM})?|第\\s?\\d+(?:${DASH}\\d+)?\\s?页)`;
const LABEL = '\\[[^\\[\\]\\n]{1,120}\\]';
const BOOK = '《[^《》\\n]{1,80}》';
const PAGE_START = `(?<![A-Za-z0-9_])[Pp]{1,2}\\.\\s?(?:\\d|${ROMAN})|第\\s?\\d+\\s?(?:页|[-–—~～至])`;
const HEAD = `(?:${BOOK}\\s?)?(?:${LABEL}\\s?)?`;
const BOOK_PAGE = `${BOOK}\\s?(?:${LABEL}\\s?[,，]?\\s?)?[,，]?\\s?${PAGE}`;

// Where a citation may begin, and the citation at the start of a text; the Markdown
// renderer marks these as citations while the answer streams in.
export const CITE_START = new RegExp(`【\\s*${HEAD}${PAGE}\\s*】|${BOOK_PAGE}|${LABEL}\\s?[,，]?\\s?${PAGE}|${PAGE_START}`);
export const CITE = new RegExp(`^(?:【\\s*${HEAD}${PAGE}\\s*】|${BOOK_PAGE}|${LABEL}\\s?[,，]?\\s?${PAGE}|${PAGE})`);

// Reads every text CITE matches: after a chapter label as many separators as BOOK_PAGE allows.
const PARTS = new RegExp(`^【?\\s*(?:《([^《》\\n]{1,80})》\\s?[,，]?\\s?)?(?:\\[([^\\[\\]\\n]{1,120})\\]\\s?[,，]?\\s?[,，]?\\s?)?(${PAGE})`);
const NUMBERS = new RegExp(`(${NUM})(?:\\s?[-–—~～至]\\s?(${NUM}))?`);

// The book, chapter label and pages of one citation's text, or null for text that is
// none: {book, chapter, from, to, first, last}, `first` and `last` the pages as written.
// A reversed range ("p.14-12") is read in order; a page in roman numerals has no number
// (from and to are null).
export function parseCitation(text) {
  const m = PARTS.exec(String(text));
  if (!m) return null;
  const [, book, chapter, page] = m;
  const n = NUMBERS.exec(page.replace(/^(?:[Pp]{1,2}\.|第)\s?/, ''));
  const first = n[1];
  const last = n[2] === undefined ? first : n[2];
  // A blank title or label names nothing.
  const out = { book: book?.trim() || null, chapter: chapter?.trim() || null };
  if (!/^\d+$/.test(first) || !/^\d+$/.test(last)) return { ...out, from: null, to: null, first, last };
  const a = Number(first);
  const b = Number(last);
  return { ...out, from: Math.min(a, b), to: Math.max(a, b), first: String(Math.min(a, b)), last: String(Math.max(a, b)) };
}

// A source's book title: the server's, else its file name without the extension.
export function bookTitle(s) {
  return s.book ?? String(s.filename || '').replace(/\.[^./\\]{1,10}$/, '');
}

// Whether source `s` lies on a cited page. With `labels` (a turn whose heads gave
// printed labels, or the course's books read that way) a source with a label is matched
// by it, as written or, for numbers, within the range; one without by its PDF page.
// Otherwise by the PDF page alone, and pages in roman numerals match nothing.
function onPage(cite, s, labels) {
  if (labels && s.label != null) {
    const label = String(s.label);
    if (label.toLowerCase() === cite.first.toLowerCase() || label.toLowerCase() === cite.last.toLowerCase()) return true;
    return cite.from != null && /^\d+$/.test(label) && Number(label) >= cite.from && Number(label) <= cite.to;
  }
  return cite.from != null && s.page != null && s.page >= cite.from && s.page <= cite.to;
}

// Bracketed chapter names in `text` that name one of `chapters` exactly (after trimming):
// [{start, end, chapter}] in code units, in order.
export function findChapterLabels(text, chapters) {
  const known = new Set(chapters.filter(Boolean));
  const out = [];
  if (!known.size) return out;
  const re = /【\[([^\[\]\n]{1,120})\]】|\[([^\[\]\n]{1,120})\]|【([^【】\n]{1,120})】/g;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    const name = (m[1] ?? m[2] ?? m[3]).trim();
    if (known.has(name)) out.push({ start: m.index, end: m.index + m[0].length, chapter: name });
  }
  return out;
}

// A book's name as a chip shows it: the file name without its extension, cut to 12
// code points.
export function shortName(filename) {
  const base = String(filename || '').replace(/\.[^./\\]{1,10}$/, '');
  const cps = Array.from(base);
  return cps.length > 12 ? `${cps.slice(0, 12).join('')}…` : base;
}

// Where a citation leads: one target per book, in the order the books first appear
// among the sources (the order the model was given them). `sources` are the turn's
// [{chunk_id, resource_id, filename, chapter, page, label, excerpt, book}]. A citation
// naming a book takes that book's sources only. A page citation takes the sources on
// its pages (onPage; `labels` as there), those of its chapter label when any of them
// do; a chapter alone takes that chapter's sources. A target opens at the lowest page
// of its book's matches, and `last` is the highest one when they differ.
export function resolveCitation(cite, sources, labels = false) {
  let hits;
  if (cite.book) {
    const title = cite.book.toLowerCase();
    sources = sources.filter((s) => bookTitle(s).toLowerCase() === title || String(s.filename || '').toLowerCase() === title);
  }
  if (cite.from === undefined) {
    hits = sources.filter((s) => s.chapter === cite.chapter);
  } else {
    hits = sources.filter((s) => onPage(cite, s, labels));
    const inChapter = cite.chapter ? hits.filter((s) => s.chapter === cite.chapter) : [];
    if (inChapter.length) hits = inChapter;
  }
  const byBook = new Map();
  for (const s of hits) {
    const t = byBook.get(s.resource_id);
    if (!t) byBook.set(s.resource_id, { first: s, last: s });
    else if (s.page != null) {
      if (t.first.page == null || s.page < t.first.page) t.first = s;
      if (t.last.page == null || s.page > t.last.page) t.last = s;
    }
  }
  return [...byBook.values()].map(({ first, last }) => target(first, last.page !== first.page ? last : null));
}

function target(s, last) {
  return {
    resourceId: s.resource_id,
    filename: s.filename,
    chapter: s.chapter || '',
    page: s.page ?? null,
    label: s.label ?? null,
    excerpt: s.excerpt ?? null,
    chunkId: s.chunk_id ?? null,
    last: last ? { page: last.page, label: last.label ?? null } : null,
  };
}

// Sources made up from the course's books, for answers stored before sources were
// recorded: the cited pages of every PDF with an original that has them (printed
// labels from `labels` by book id, when known), and the first page of each chapter of
// `chapters` ([{resource_id, title, page}]). `cites` are parsed citations; a range
// contributes both its ends. The excerpt is not known here.
// With `byLabel`, a book with printed labels gives the pages whose label is cited
// instead (written as cited, or a number within a cited range).
export function bookSources(books, cites, labels = {}, chapters = [], byLabel = false) {
  const paged = cites.filter((c) => c.from !== undefined);
  const pages = [...new Set(paged.filter((c) => c.from != null).flatMap((c) => [c.from, c.to]))];
  const out = [];
  for (const b of books) {
    if (!b.pages) continue;
    const own = labels[b.id];
    if (byLabel && own && own.some((l) => l != null)) {
      own.forEach((l, i) => {
        if (l != null && i < b.pages && paged.some((c) => onPage(c, { label: l }, true)))
          out.push({ chunk_id: null, resource_id: b.id, filename: b.filename, chapter: '', page: i + 1, label: l, excerpt: null });
      });
      continue;
    }
    for (const p of pages) {
      if (p < 1 || p > b.pages) continue;
      out.push({ chunk_id: null, resource_id: b.id, filename: b.filename, chapter: '', page: p,
        label: (own && own[p - 1]) ?? null, excerpt: null });
    }
  }
  const names = new Map(books.map((b) => [b.id, b.filename]));
  for (const c of chapters) {
    if (!names.has(c.resource_id)) continue;
    out.push({ chunk_id: null, resource_id: c.resource_id, filename: names.get(c.resource_id), chapter: c.title,
      page: c.page ?? null, label: (c.page && labels[c.resource_id] && labels[c.resource_id][c.page - 1]) ?? null, excerpt: null });
  }
  return out;
}

// What a chip says of a target's place: "p.iv", "pp.12–14", or for a book without
// pages its chapter (cut to 16 code points; nothing when it is the file's own name).
export function placeText(tg) {
  if (tg.page == null) {
    if (tg.chapter === tg.filename) return '';
    const cps = Array.from(tg.chapter);
    return cps.length > 16 ? `${cps.slice(0, 16).join('')}…` : tg.chapter;
  }
  const first = tg.label ?? String(tg.page);
  if (!tg.last) return `p.${first}`;
  return `pp.${first}–${tg.last.label ?? tg.last.page}`;
}
