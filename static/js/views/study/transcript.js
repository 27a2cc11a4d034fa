// A stored session's transcript a page at a time, so that a session of thousands of
// messages opens as fast as a short one: the newest messages first, then each older page
// once the learner scrolls near the top of the log, put above with the reading position
// kept. Bubbles are kept by their message's index in the session, which each page's
// sources and stop marks name.
import { api } from '../../api.js';
import { toast } from '../../ui.js';
import { addBubble } from './log.js';
import { markStopped } from './stops.js';

export const PAGE_MESSAGES = 200;
// How near the top of the log (in pixels) the learner's scroll asks for an older page.
const NEAR_TOP = 600;
// After a page failed to load, scrolling asks again only after this long.
const RETRY_MS = 3000;

// The newest page of the session: {session, messages, more, sources, stopped}.
export const newestPage = (sid) => api.sessionPage(sid, null, PAGE_MESSAGES);

export class Transcript {
  // `sources`: the view's SessionSources, which links the citations of each page.
  constructor(log, sid, sources) {
    this.log = log;
    this.sid = sid;
    this.sources = sources;
    this.oldest = null; // id of the oldest message shown
    this.more = false;
    this.loading = null;
    this.failedAt = 0;
    this.closed = false;
    this.onScroll = () => {
      if (this.log.scrollTop < NEAR_TOP) this.older();
    };
  }

  // Shows `page`, the newest one (newestPage); `atEnd` scrolls the log to its newest
  // message. The log is in the document already, so that its height can be measured.
  start(page, { atEnd = true } = {}) {
    this.show(page, false);
    if (atEnd) this.log.scrollTop = this.log.scrollHeight;
    this.log.addEventListener('scroll', this.onScroll, { passive: true });
    this.fill();
  }

  // The next older page, one request at a time; resolves once it is shown.
  older() {
    if (this.loading || !this.more || this.closed || Date.now() - this.failedAt < RETRY_MS) return this.loading;
    this.loading = api.sessionPage(this.sid, this.oldest, PAGE_MESSAGES).then((page) => {
      this.loading = null;
      if (this.closed) return;
      this.show(page, true);
      this.fill();
    }, (err) => {
      this.loading = null;
      this.failedAt = Date.now();
      if (!this.closed) toast(err.message, 'error');
    });
    return this.loading;
  }

  // A log too short to scroll up in asks for the next page itself.
  fill() {
    if (this.more && this.log.scrollTop < NEAR_TOP) this.older();
  }

  // Stops asking for pages (the view moved on to another session).
  close() {
    this.closed = true;
    this.log.removeEventListener('scroll', this.onScroll);
  }

  show(page, above) {
    const messages = page.messages || [];
    const box = above ? document.createDocumentFragment() : this.log;
    const bubbles = new Map();
    for (const m of messages) bubbles.set(m.index, addBubble(box, m.role === 'user' ? 'user' : 'tutor', m.content || ''));
    if (above) {
      // What the learner reads stays where it is on the screen.
      const { scrollHeight, scrollTop } = this.log;
      this.log.insertBefore(box, this.log.firstChild);
      this.log.scrollTop = scrollTop + this.log.scrollHeight - scrollHeight;
    }
    if (messages.length) this.oldest = messages[0].id;
    this.more = !!page.more && messages.length > 0;
    this.sources.linkEntries(bubbles, page.sources || []);
    markStopped(bubbles, page.stopped || []);
  }
}
