// Which books a session's answers drew on, from the server's record of each turn's
// sources; answers stored before that record are matched against the course's books.
import { api } from '../../api.js';
import { h } from '../../ui.js';
import { t } from '../../i18n.js';
import { bookSources, resolveCitation } from '../../citations.js';
import { linkCitations, citationsIn } from '../../cite_chips.js';

export class SessionSources {
  constructor(cid) {
    this.cid = cid;
    this.books = null; // promise of {books, labels, chapters}, asked for once
  }

  // Links the citations of the tutor bubbles of a stored transcript: `bubbles` maps a
  // message's index in the session to its bubble, `entries` are the server's record of
  // those messages' sources (a page's `sources`).
  async linkEntries(bubbles, entries) {
    const byIndex = new Map(entries.map((e) => [e.index, e]));
    for (const [i, b] of bubbles) {
      const e = byIndex.get(i);
      if (b.classList.contains('tutor')) await this.link(b, e ? e.sources || [] : null, !!(e && e.label_heads), e);
    }
  }

  // After a live turn: the reply is the session's last message once it is stored,
  // which may be a moment after its stream ended. `text` is what was shown; a stopped
  // turn may have stored a little more.
  async linkLatest(sid, bubble, text) {
    let sources = null;
    let labels = false;
    let entry = null;
    for (let attempt = 0; attempt < 8; attempt++) {
      try {
        const page = await api.sessionPage(sid, null, 1);
        const last = (page.messages || [])[0];
        if (last && last.role === 'tutor' && String(last.content).startsWith(text)) {
          entry = (page.sources || []).find((e) => e.index === last.index) || null;
          sources = entry ? entry.sources || [] : null;
          labels = !!(entry && entry.label_heads);
          break;
        }
      } catch {
        break;
      }
      await new Promise((r) => setTimeout(r, 150));
    }
    await this.link(bubble, sources, labels, entry);
  }

  // `sources` null: nothing recorded for this answer, so its pages are looked for in
  // the course's books. `labels`: the turn's heads gave printed page labels, so its
  // citations' pages are read as those; a citation naming a book none of the turn's
  // sources is in is looked for in that book.
  async link(bubble, sources, labels = false, entry = null) {
    showSearch(bubble, entry);
    const content = bubble.querySelector('.content');
    if (content) {
      if (sources && sources.length) {
        const astray = citationsIn(content).filter((c) => c.book && !resolveCitation(c, sources, labels).length);
        linkCitations(content, astray.length ? sources.concat(await this.fromBooks(astray, labels)) : sources, labels);
      } else {
        const cites = citationsIn(content);
        const labelled = /[[【]/.test(content.textContent);
        linkCitations(content, cites.length || labelled ? await this.fromBooks(cites) : []);
      }
    }
    bubble.dataset.cites = sources && sources.length ? 'sources' : 'books';
  }

  async fromBooks(cites, byLabel = false) {
    if (!this.books) this.books = loadBooks(this.cid);
    const { books, labels, chapters } = await this.books;
    return bookSources(books, cites, labels, chapters, byLabel);
  }
}

// One line under an answer whose search was planned: the terms the model searched the
// books with, or that planning failed and the question alone was searched for.
function showSearch(bubble, entry) {
  bubble.querySelector(':scope > .search-terms')?.remove();
  if (!entry || !entry.planning) return;
  const queries = (entry.queries || []).filter((q) => typeof q === 'string');
  let text = '';
  if (entry.planning === 'timeout') text = t('study.planTimeout');
  else if (entry.planning === 'failed') text = t('study.planFailed');
  else if (queries.length) text = t('study.searchTerms', queries.join('；'));
  if (!text) return;
  const line = h('p.search-terms', text);
  const content = bubble.querySelector(':scope > .content');
  if (content) content.after(line);
  else bubble.appendChild(line);
}

// Citations in text written from the course's books outside a lesson (practice
// questions and feedback): resolved against the books of `books` (a SessionSources of
// the course, which asks about them once) by title and page, a printed label where the
// book has labels.
export async function linkCourseCitations(books, content) {
  const cites = citationsIn(content);
  if (!cites.length) return;
  linkCitations(content, await books.fromBooks(cites, true), true);
}

// The course's PDFs with originals, their printed page labels and chapters. A book
// whose outline cannot be read is still matched by its page count.
async function loadBooks(cid) {
  let books = [];
  try {
    books = ((await api.resources(cid)).resources || []).filter((b) => b.has_original && b.pages);
  } catch {
    return { books: [], labels: {}, chapters: [] };
  }
  const labels = {};
  const chapters = [];
  await Promise.all(books.map(async (b) => {
    try {
      const o = await api.outline(b.id);
      if (o.labels) labels[b.id] = o.labels;
      for (const c of o.chapters || []) chapters.push({ resource_id: b.id, title: c.title, page: c.page });
    } catch {
      // See above.
    }
  }));
  return { books, labels, chapters };
}
