// The page's link to the local service. When a request finds no server (it died, or the
// desktop launcher is restarting it), a notice says so and the page asks /api/version
// until the server answers again; then the current view is shown afresh. The desktop
// launcher also tells the page of a restart through 'tessaro-desktop' events, so the
// notice comes even while the page is idle, and of giving up after repeated crashes,
// when asking again is pointless.
import { h } from './ui.js';
import { t, onLangChange } from './i18n.js';
import { refuseAccess } from './access.js';

const RETRY_MS = 500;
let state = 'up'; // 'up' | 'lost' | 'gave-up'
let timer = null;
let notice = null;
let reconnected = () => {};

// `fn` runs once the server answers again after a loss.
export function onReconnect(fn) {
  reconnected = fn;
}

export const connectionState = () => state;

function show() {
  const key = state === 'gave-up' ? 'conn.gaveUp' : 'conn.lost';
  if (!notice) {
    notice = h('div#connection-notice', { role: 'alert' });
    document.body.prepend(notice);
  }
  notice.className = state;
  notice.textContent = t(key);
}

function hide() {
  if (notice) notice.remove();
  notice = null;
}

async function retry() {
  timer = null;
  if (state !== 'lost') return;
  try {
    const res = await fetch('/api/version', { cache: 'no-store' });
    // Back, but as a server that does not know this page's token (a new start with
    // another one): asking again cannot help.
    if (res.status === 401 && state === 'lost') {
      state = 'up';
      hide();
      refuseAccess();
      return;
    }
    if (res.ok && state === 'lost') {
      state = 'up';
      hide();
      reconnected();
      return;
    }
  } catch {
    // Still unreachable.
  }
  if (state === 'lost') timer = setTimeout(retry, RETRY_MS);
}

// A request got no answer at all: show the notice and keep asking until the server is back.
export function connectionLost() {
  if (state !== 'up') return;
  state = 'lost';
  show();
  timer = setTimeout(retry, RETRY_MS);
}

function gaveUp() {
  clearTimeout(timer);
  timer = null;
  state = 'gave-up';
  show();
}

window.addEventListener('tessaro-desktop', (e) => {
  const server = e.detail && e.detail.server;
  if (server === 'restarting') connectionLost();
  else if (server === 'gave-up') gaveUp();
});
onLangChange(() => {
  if (notice) show();
});
