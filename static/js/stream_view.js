// Renders an answer that arrives piece by piece. Pieces are collected at once but
// the page is re-rendered at most once per animation frame, and only the part
// after the last finished block is rendered again: blocks that lie before a blank
// line (outside code fences and display math, and followed by a line at the left
// margin that does not start a list item, so not inside a list) no longer change
// and are kept as they are.
import { renderFragment } from './render.js';

const FENCE = /^ {0,3}(```|~~~)/;
// A list item after a blank line may belong to the list before it.
const LIST_ITEM = /^(?:[-*+]|\d{1,9}[.)])(?:\s|$)/;

export class StreamView {
  constructor(el, { onRender } = {}) {
    this.el = el;
    this.onRender = onRender;
    this.text = '';
    this.stableLen = 0; // text before this offset is rendered into `stable` for good
    this.scanFrom = 0;
    this.scanFence = null;
    this.scanMath = false;
    this.frame = 0;
    this.lastEnd = 0; // when the last render ended, and how long it took
    this.lastCost = 0;
    this.stable = document.createElement('div');
    this.tail = document.createElement('div');
    this.stable.className = 'md-stable';
    this.tail.className = 'md-tail';
    el.replaceChildren(this.stable, this.tail);
  }

  append(piece) {
    this.text += piece;
    this.schedule();
  }

  // A render that took long waits as long again before the next one, so that a slow
  // machine keeps half of its time for input and painting.
  schedule() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      if (performance.now() - this.lastEnd < this.lastCost) this.schedule();
      else this.flush();
    });
  }

  flush() {
    const began = performance.now();
    const cut = this.findCut();
    if (cut > this.stableLen) {
      this.stable.appendChild(renderFragment(this.text.slice(this.stableLen, cut)));
      this.stableLen = cut;
    }
    this.tail.replaceChildren(renderFragment(this.text.slice(this.stableLen)));
    if (this.onRender) this.onRender();
    this.lastEnd = performance.now();
    this.lastCost = this.lastEnd - began;
  }

  // The offset just after the last blank line that ends a finished block: not inside
  // a code fence or $$ math, and followed by a line at the margin that is not a list
  // item. Scans only lines it has not seen.
  findCut() {
    let cut = this.stableLen;
    let pos = this.scanFrom;
    let fence = this.scanFence;
    let math = this.scanMath;
    let blankAt = -1;
    const t = this.text;
    for (;;) {
      const nl = t.indexOf('\n', pos);
      if (nl < 0) break;
      const line = t.slice(pos, nl);
      const start = pos;
      pos = nl + 1;
      if (blankAt >= 0 && line.trim() !== '') {
        if (!fence && !math && /^\S/.test(line) && !LIST_ITEM.test(line)) cut = start;
        blankAt = -1;
      }
      const f = FENCE.exec(line);
      if (f) {
        if (!fence) fence = f[1];
        else if (line.trim().startsWith(fence)) fence = null;
      } else if (!fence && /^\s*\$\$/.test(line)) {
        const count = (line.match(/\$\$/g) || []).length;
        if (count % 2 === 1) math = !math;
      }
      if (line.trim() === '') blankAt = start;
      // Remember the scan state at the last line that can no longer matter.
      if (blankAt < 0) {
        this.scanFrom = pos;
        this.scanFence = fence;
        this.scanMath = math;
      }
    }
    return cut;
  }

  // The stream ended (or was stopped): render what is left at once.
  finish() {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.flush();
  }
}
