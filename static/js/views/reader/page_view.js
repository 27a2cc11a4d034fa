// One page of a book as the server draws it, at the width the pane shows it (times the
// screen's pixel ratio), with the boxes of a highlighted excerpt laid over it. Boxes
// come in PDF points and are placed as fractions of the page, so they follow any zoom.
import { h, clear, revealIn } from '../../ui.js';
import { api, getBlob } from '../../api.js';

const MAX_PX = 2000;
const MIN_PX = 200;
const KEPT = 6; // drawn pages kept for going back and forth, the preloaded next one among them

export class PageView {
  constructor() {
    this.img = h('img.page-img', { alt: '', draggable: 'false' });
    this.layer = h('div.hl-layer', { 'aria-hidden': 'true' });
    this.el = h('div.reader-page', this.img, this.layer);
    this.zoom = 1; // times the width that fits the pane
    this.shown = null; // {rid, n, px}
    this.seq = 0;
    // "rid:n:px" -> {url: promise of an object URL, refs}, oldest first. The cache, the
    // image on screen and each pending draw hold a reference; the URL is revoked once
    // the last is let go, so nothing ever loads a revoked one.
    this.images = new Map();
    this.onScreen = null; // the entry whose URL the page's <img> shows
  }

  // The scrolling box the page sits in, whose width is "fit width".
  attach(scroller) {
    this.scroller = scroller;
    this.resize = new ResizeObserver(() => this.fit());
    this.resize.observe(scroller);
  }

  // The view is gone: draws still pending come to nothing, and each image is revoked
  // once no pending draw still decodes it.
  detach() {
    if (this.resize) this.resize.disconnect();
    clearTimeout(this.sharpen);
    this.seq++;
    this.detached = true;
    for (const e of this.images.values()) this.unref(e);
    this.images.clear();
    if (this.onScreen) this.unref(this.onScreen);
    this.onScreen = null;
  }

  cssWidth() {
    const cs = getComputedStyle(this.scroller);
    const inner = this.scroller.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    return Math.max(120, inner) * this.zoom;
  }

  pixelWidth() {
    const px = Math.ceil((this.cssWidth() * (window.devicePixelRatio || 1)) / 100) * 100;
    return Math.min(MAX_PX, Math.max(MIN_PX, px));
  }

  // The cache's entry for page `n` drawn `px` wide, fetched when missing, made the newest;
  // the caller that keeps it adds its own reference.
  entry(rid, n, px) {
    const key = `${rid}:${n}:${px}`;
    let e = this.images.get(key);
    if (e) {
      this.images.delete(key);
      this.images.set(key, e);
      return e;
    }
    e = { url: getBlob(api.pageImage(rid, n, px)).then((b) => URL.createObjectURL(b)), refs: 1 };
    e.url.catch(() => { if (this.images.get(key) === e) this.images.delete(key); });
    this.images.set(key, e);
    while (this.images.size > KEPT) {
      const [oldKey, old] = this.images.entries().next().value;
      this.images.delete(oldKey);
      this.unref(old);
    }
    return e;
  }

  unref(e) {
    if (--e.refs === 0) e.url.then((u) => URL.revokeObjectURL(u), () => {});
  }

  // Puts the image of entry `e` (its URL `u`) on screen, letting go of the one it replaces.
  display(e, u) {
    e.refs++;
    const was = this.onScreen;
    this.onScreen = e;
    this.img.src = u;
    if (was) this.unref(was);
  }

  // Draws page `n` of book `rid`, with the boxes of `find` when given. Resolves true once
  // the page is on screen and its boxes placed, false when a later call overtook it;
  // rejects with the server's error.
  async show(rid, n, find) {
    if (this.detached) return false;
    const seq = ++this.seq;
    const px = this.pixelWidth();
    const info = find ? api.page(rid, n, find).catch(() => null) : Promise.resolve(null);
    const e = this.entry(rid, n, px);
    e.refs++;
    try {
      const url = await e.url;
      const next = new Image();
      next.src = url;
      await next.decode();
      const page = await info;
      if (seq !== this.seq) return false;
      this.display(e, url);
      this.shown = { rid, n, px };
      this.placeBoxes(page);
      this.fit();
      return true;
    } finally {
      this.unref(e);
    }
  }

  placeBoxes(page) {
    clear(this.layer);
    if (!page || !page.width || !page.height) return;
    const pct = (v, of) => `${(v / of) * 100}%`;
    for (const b of page.boxes || []) {
      this.layer.appendChild(h('div.hl', {
        style: `left:${pct(b.x0, page.width)};top:${pct(b.y0, page.height)};width:${pct(b.x1 - b.x0, page.width)};height:${pct(b.y1 - b.y0, page.height)}`,
      }));
    }
    const first = this.layer.firstElementChild;
    if (first) requestAnimationFrame(() => revealIn(this.scroller, first));
  }

  hasHighlight() {
    return this.layer.childElementCount > 0;
  }

  // Fetches page `n` ahead, so that turning to it shows it at once.
  preload(rid, n) {
    if (!this.detached) this.entry(rid, n, this.pixelWidth());
  }

  setZoom(z) {
    this.zoom = z;
    this.fit();
  }

  // Sizes the page to the pane and the zoom; asks for a sharper image when the page is
  // now shown much wider than the one drawn.
  fit() {
    if (!this.scroller) return;
    this.el.style.width = `${Math.round(this.cssWidth())}px`;
    const s = this.shown;
    if (s && this.pixelWidth() > s.px * 1.15 && s.px < MAX_PX) {
      clearTimeout(this.sharpen);
      this.sharpen = setTimeout(() => {
        const seq = this.seq;
        const px = this.pixelWidth();
        const e = this.entry(s.rid, s.n, px);
        e.refs++;
        e.url.then((url) => {
          if (seq !== this.seq || this.shown !== s) return;
          this.display(e, url);
          s.px = px;
        }, () => {}).finally(() => this.unref(e));
      }, 250);
    }
  }
}
