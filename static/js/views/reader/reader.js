// The reader: a pane beside the course's page (below it in a narrow window) that shows
// a book's pages as the server draws them, or its text for a book without its file.
// It opens on the 'tessaro:open-reader' event (reader_link.js), so citations, search
// hits and the book list need not know it.
import { h, mount } from '../../ui.js';
import { t } from '../../i18n.js';
import { api } from '../../api.js';
import { PageView } from './page_view.js';
import { TextView, findChunk } from './text_view.js';
import { toolbar, tocList, markChapter, ZOOMS } from './toolbar.js';
import { pageForInput, labelOf } from './labels.js';
import { lastPage, rememberPage, savedWidth, saveWidth, keepOpen, keptOpen } from './memory.js';
import { splitter, MIN_READER } from './splitter.js';

const KEYS = { ArrowLeft: -1, PageUp: -1, ArrowRight: 1, PageDown: 1 };

export class Reader {
  // `layout` is the element that holds the page's main column and the reader.
  constructor(layout, ctx) {
    this.layout = layout;
    this.ctx = ctx;
    this.book = null; // the outline of the book shown
    this.opening = 0;
    this.n = 1;
    this.zoom = 1;
    this.pages = new PageView();
    this.text = new TextView();
    this.tools = toolbar({
      prev: () => this.step(-1),
      next: () => this.step(1),
      goto: (s) => this.gotoInput(s),
      zoom: (d) => this.zoomStep(d),
      toc: () => this.toggleToc(),
    });
    this.title = h('h2.reader-title');
    this.status = h('p.reader-status', { role: 'status', 'aria-live': 'polite' });
    this.scroller = h('div.reader-scroll', { tabindex: '0', role: 'region', 'aria-label': t('reader.page') });
    this.toc = h('nav.reader-toc', { hidden: true });
    this.body = h('div.reader-body', this.toc, this.scroller);
    const closeBtn = h('button.small.secondary.reader-close', { type: 'button', 'aria-label': t('reader.close'), title: t('reader.close'), onclick: () => this.close() }, '×');
    this.el = h('section.reader', { 'aria-label': t('reader.title'), tabindex: '-1', hidden: true },
      h('header.reader-head', this.title, closeBtn), this.tools.el, this.body, this.status);
    this.split = splitter(layout, {
      getWidth: () => this.el.getBoundingClientRect().width,
      setWidth: (px) => layout.style.setProperty('--reader-width', `${px}px`),
      onDone: (px) => saveWidth(px),
    });
    this.split.el.hidden = true;
    // A window made narrower keeps the page its minimum width; made wider again, the
    // reader gets back the width the learner gave it. Only the width counts: the
    // height changes with every resize of the pane, as the page's text wraps anew.
    let layoutWidth = 0;
    this.fitSplit = new ResizeObserver(() => {
      if (this.el.hidden || this.narrow() || layout.clientWidth === layoutWidth) return;
      layoutWidth = layout.clientWidth;
      this.split.apply(savedWidth() || this.el.getBoundingClientRect().width);
    });
    this.fitSplit.observe(layout);
    this.pages.attach(this.scroller);
    this.el.addEventListener('keydown', (e) => this.onKey(e));

    const onOpen = (e) => this.open(e.detail || {});
    const onRemoved = (e) => {
      if (this.book && e.detail && e.detail.resourceId === this.book.id) this.close();
    };
    // New chapters: the contents are read again, on the page shown.
    const onChanged = (e) => {
      if (!this.book || !e.detail || e.detail.resourceId !== this.book.id) return;
      this.book = null;
      this.open({ resourceId: e.detail.resourceId, page: this.n, focus: false });
    };
    window.addEventListener('tessaro:open-reader', onOpen);
    window.addEventListener('tessaro:book-removed', onRemoved);
    window.addEventListener('tessaro:book-changed', onChanged);
    ctx.onLeave(() => {
      window.removeEventListener('tessaro:open-reader', onOpen);
      window.removeEventListener('tessaro:book-removed', onRemoved);
      window.removeEventListener('tessaro:book-changed', onChanged);
      this.pages.detach();
      this.fitSplit.disconnect();
    });
  }

  // Reopens the book that was open when the learner left this course's other tab.
  restore() {
    const kept = keptOpen();
    if (kept && kept.cid === this.ctx.cid && kept.rid) this.open({ resourceId: kept.rid, page: kept.page, focus: false });
  }

  // `focus` false: reopened by restore(), which closes again when the book is gone.
  async open({ resourceId, page = null, find = null, chunkId = null, fromCite = false, focus = true }) {
    if (!resourceId) return;
    const seq = ++this.opening; // a book asked for later wins over one still loading
    this.show(focus);
    if (!this.book || this.book.id !== resourceId) {
      this.setStatus(t('reader.loading'));
      let book;
      try {
        book = await api.outline(resourceId);
      } catch (err) {
        if (seq !== this.opening) return;
        if (!focus) {
          this.close();
          return;
        }
        this.book = null;
        mount(this.title, t('reader.title'));
        mount(this.scroller, h('p.error', err.message));
        this.setStatus('');
        return;
      }
      if (seq !== this.opening) return;
      this.book = book;
      this.title.textContent = this.book.filename;
      this.title.title = this.book.filename;
      const toc = tocList(this.book.chapters || [], this.book.labels, (c) => this.openChapter(c));
      this.toc.replaceWith(toc);
      this.toc = toc;
      this.tools.tocButton.setAttribute('aria-expanded', 'false');
    }
    if (this.book.pages) {
      const n = page ?? lastPage(resourceId) ?? 1;
      await this.go(Math.min(Math.max(1, n), this.book.pages), find, fromCite);
    } else {
      await this.openText(chunkId, find);
    }
  }

  show(focus) {
    const wasHidden = this.el.hidden;
    this.el.hidden = false;
    this.split.el.hidden = false;
    this.layout.classList.add('reading');
    this.layout.closest('main')?.classList.add('reading');
    if (wasHidden) this.split.apply(savedWidth() || Math.max(MIN_READER, this.layout.clientWidth * 0.45));
    if (focus) {
      this.el.focus({ preventScroll: true });
      // Below the page in a narrow window: bring it into view.
      if (this.narrow()) this.el.scrollIntoView({ block: 'start' });
    }
  }

  // The reader below the page rather than beside it.
  narrow() {
    return getComputedStyle(this.layout).flexDirection === 'column';
  }

  close() {
    this.el.hidden = true;
    this.split.el.hidden = true;
    this.layout.classList.remove('reading');
    this.layout.closest('main')?.classList.remove('reading');
    this.book = null;
    keepOpen(null);
  }

  // Page `n` of the book shown, with `find` highlighted; a citation's click is timed up
  // to the moment the page and its highlight are drawn.
  async go(n, find = null, fromCite = false) {
    const book = this.book;
    this.n = n;
    this.tools.showPages();
    this.tools.show(n, book.pages, book.labels);
    this.tools.showZoom(this.zoom);
    markChapter(this.toc, n);
    rememberPage(book.id, n);
    keepOpen({ cid: this.ctx.cid, rid: book.id, page: n });
    if (this.scroller.firstChild !== this.pages.el) mount(this.scroller, this.pages.el);
    this.setStatus(t('reader.loading'));
    try {
      if (!(await this.pages.show(book.id, n, find))) return;
    } catch (err) {
      if (this.book !== book || this.n !== n) return;
      this.setStatus(err.status === 503 ? t('reader.timeout') : err.message, true);
      return;
    }
    if (fromCite) {
      performance.mark('page-drawn');
      try {
        performance.measure('cite-to-page', 'cite-click', 'page-drawn');
      } catch {
        // No click mark: the page was not opened by a citation.
      }
    }
    const where = book.labels ? t('reader.status', labelOf(n, book.labels), n, book.pages) : t('reader.statusPlain', n, book.pages);
    this.setStatus(find && !this.pages.hasHighlight() ? `${where} · ${t('reader.notFound')}` : where);
    if (!find) this.scroller.scrollTop = 0;
    if (n < book.pages) this.pages.preload(book.id, n + 1);
  }

  async openText(chunkId, find) {
    const book = this.book;
    // A PDF without its file is read from its text; a text book always is.
    const mode = book.rtype === 'pdf' ? t('reader.textMode') : t('reader.textBook');
    const id = chunkId ?? (await findChunk(this.ctx.cid, book, null));
    if (this.book !== book) return;
    if (id == null) {
      this.tools.showText(false, false);
      mount(this.scroller, h('p.empty', t('reader.noText')));
      this.setStatus(mode);
      return;
    }
    keepOpen({ cid: this.ctx.cid, rid: book.id, page: null });
    if (this.scroller.firstChild !== this.text.el) mount(this.scroller, this.text.el);
    try {
      const c = await this.text.show(book.id, id, find);
      if (c && c.page != null) markChapter(this.toc, c.page);
    } catch (err) {
      this.setStatus(err.message, true);
      return;
    }
    this.tools.showText(this.text.neighbour(-1) != null, this.text.neighbour(1) != null);
    this.setStatus(mode);
  }

  async openChapter(c) {
    this.toggleToc(false);
    if (this.book.pages && c.page != null) await this.go(c.page);
    else if (!this.book.pages) await this.openText(await findChunk(this.ctx.cid, this.book, c.title), null);
  }

  step(d) {
    if (!this.book) return;
    if (this.book.pages) {
      const n = Math.min(this.book.pages, Math.max(1, this.n + d));
      if (n !== this.n) this.go(n);
    } else {
      const id = this.text.neighbour(d);
      if (id != null) this.openText(id, null);
    }
  }

  gotoInput(s) {
    if (!this.book || !this.book.pages) return;
    const n = pageForInput(s, this.book.labels, this.book.pages);
    if (n == null) {
      this.setStatus(t('reader.noPage', s.trim()), true);
      this.tools.show(this.n, this.book.pages, this.book.labels);
      return;
    }
    this.go(n);
  }

  zoomStep(d) {
    const i = ZOOMS.indexOf(this.zoom);
    this.zoom = d === 0 ? 1 : ZOOMS[Math.min(ZOOMS.length - 1, Math.max(0, i + d))];
    this.tools.showZoom(this.zoom);
    this.pages.setZoom(this.zoom);
  }

  toggleToc(on) {
    const open = on ?? this.toc.hidden;
    this.toc.hidden = !open;
    this.tools.tocButton.setAttribute('aria-expanded', String(open));
    if (open) (this.toc.querySelector('[aria-current]') || this.toc.querySelector('.toc-item'))?.focus();
  }

  // Keys turn pages while the focus is in the pane, except in its text box.
  onKey(e) {
    if (e.altKey || e.ctrlKey || e.metaKey || !this.book) return;
    if (e.target.closest('input, textarea, select')) return;
    if (e.key === 'Escape' && !this.toc.hidden) {
      e.preventDefault(); // closes the contents only, stopping no answer
      this.toggleToc(false);
      this.tools.tocButton.focus();
    } else if (KEYS[e.key]) {
      this.step(KEYS[e.key]);
    } else if ((e.key === 'Home' || e.key === 'End') && this.book.pages) {
      this.go(e.key === 'Home' ? 1 : this.book.pages);
    } else if (e.key === '+' || e.key === '=' || e.key === '-') {
      this.zoomStep(e.key === '-' ? -1 : 1);
    } else {
      return;
    }
    e.preventDefault();
  }

  setStatus(text, error = false) {
    this.status.textContent = text;
    this.status.classList.toggle('error', error);
  }
}
