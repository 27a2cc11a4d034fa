// A book read from its indexed text, for books without a stored original (text and
// Markdown files, and books imported without their files): one chunk with its
// neighbours, the chunk in view marked, the cited excerpt highlighted in it.
import { h, mount, revealIn } from '../../ui.js';
import { t } from '../../i18n.js';
import { api } from '../../api.js';

export class TextView {
  constructor() {
    this.el = h('div.reader-text');
    this.chunks = [];
    this.current = -1; // index in chunks of the chunk in view
    this.rid = null;
  }

  // Shows chunk `chunkId` of book `rid` among its neighbours; rejects with the server's error.
  async show(rid, chunkId, find) {
    const { chunks } = await api.chunkText(rid, chunkId);
    this.rid = rid;
    this.chunks = chunks || [];
    this.current = this.chunks.findIndex((c) => c.id === Number(chunkId));
    mount(this.el, this.chunks.map((c, i) => article(c, i === this.current ? find : null, i === this.current)));
    const mark = this.el.querySelector('.chunk.current mark');
    const cur = this.el.querySelector('.chunk.current');
    if (this.el.parentElement && (mark || cur)) revealIn(this.el.parentElement, mark || cur, mark ? 'center' : 'start');
    return this.chunks[this.current] || null;
  }

  // The chunk before or after the one in view, or null at an end of the book.
  neighbour(step) {
    const c = this.chunks[this.current + step];
    return c ? c.id : null;
  }
}

function article(c, find, current) {
  const head = [c.chapter, c.page != null ? t('reader.pageN', c.page) : null].filter(Boolean).join(' · ');
  const text = String(c.text || '');
  const at = find ? text.indexOf(find.trim()) : -1;
  const body = at < 0 ? text : [text.slice(0, at), h('mark', text.slice(at, at + find.trim().length)), text.slice(at + find.trim().length)];
  return h(`article.chunk${current ? '.current' : ''}`, { dataset: { chunk: c.id } },
    head ? h('h4', head) : null,
    h('p', body));
}

// A chunk of a book read as text, for opening it without one: its first chunk, or for a
// chapter the earliest chunk of the book that the course's search finds for the
// chapter's name. Null when there is none.
export async function findChunk(cid, book, chapter) {
  if (!chapter) {
    // The book from its beginning: the server gives its first chunks.
    try {
      const { chunks } = await api.chunkText(book.id, null);
      return chunks.length ? chunks[0].id : null;
    } catch {
      return null;
    }
  }
  try {
    const { hits } = await api.search(cid, chapter, 100);
    const mine = (hits || []).filter((x) => x.resource_id === book.id);
    const inChapter = mine.filter((x) => x.chapter === chapter);
    const pick = (inChapter.length ? inChapter : mine).map((x) => x.chunk_id);
    if (pick.length) return Math.min(...pick);
  } catch {
    // No hit: the caller says so.
  }
  return null;
}
