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
    this.images = new Map(); // "rid:n:px" -> promise of an object URL, oldest first
    this.dropped = new Set(); // object URLs out of `images`, not revoked yet
    this.using = new Set(); // object URLs a show() is decoding or about to show
  }

  // The scrolling box the page sits in, whose width is "fit width".
  attach(scroller) {
    this.scroller = scroller;
    this.resize = new ResizeObserver(() => this.fit());
    this.resize.observe(scroller);
  }

  detach() {
    if (this.resize) this.resize.disconnect();
    for (const url of this.images.values()) url.then((u) => URL.revokeObjectURL(u), () => {});
    this.images.clear();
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

  // Revokes the dropped images that nothing shows or is about to show: revoking one that
  // a pending show() still decodes or puts on screen would make it fail to load.
  release() {
    for (const u of this.dropped) {
      if (u !== this.img.src && !this.using.has(u)) {
        URL.revokeObjectURL(u);
        this.dropped.delete(u);
      }
    }
  }

  imageUrl(rid, n, px) {
    const key = `${rid}:${n}:${px}`;
    let url = this.images.get(key);
    if (!url) {
      url = getBlob(api.pageImage(rid, n, px)).then((b) => URL.createObjectURL(b));
      this.images.set(key, url);
      url.catch(() => this.images.delete(key));
      while (this.images.size > KEPT) {
        const [oldKey, old] = this.images.entries().next().value;
        this.images.delete(oldKey);
        old.then((u) => { this.dropped.add(u); this.release(); }, () => {});
      }
    } else {
      this.images.delete(key);
      this.images.set(key, url);
    }
    return url;
  }

  // Draws page `n` of book `rid`, with the boxes of `find` when given. Resolves true once
  // the page is on screen and its boxes placed, false when a later call overtook it;
  // rejects with the server's error.
  async show(rid, n, find) {
    const seq = ++this.seq;
    const px = this.pixelWidth();
    const info = find ? api.page(rid, n, find).catch(() => null) : Promise.resolve(null);
    const url = await this.imageUrl(rid, n, px);
    this.using.add(url);
    try {
      const next = new Image();
      next.src = url;
      await next.decode();
      const page = await info;
      if (seq !== this.seq) return false;
      this.img.src = url;
      this.shown = { rid, n, px };
      this.placeBoxes(page);
      this.fit();
      return true;
    } finally {
      this.using.delete(url);
      this.release();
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
    this.imageUrl(rid, n, this.pixelWidth()).catch(() => {});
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
        this.imageUrl(s.rid, s.n, px).then((url) => {
          if (seq !== this.seq || this.shown !== s) return;
          this.img.src = url;
          s.px = px;
          this.release();
        }, () => {});
      }, 250);
    }
  }
}
