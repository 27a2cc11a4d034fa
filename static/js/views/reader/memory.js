// What the reader remembers between visits: the last page read in each book and the
// width of its pane; and, for this window only, the book open while the learner goes
// to another tab of the course. Kept in local storage; the last pages also in a cookie, because
// the desktop window gets a new port, and with it an empty local storage, on every
// start, while cookies are kept per host.

const PAGES_KEY = 'tessaro_reader_pages';
const COOKIE = 'tessaro_pages';
const WIDTH_KEY = 'tessaro_reader_width';
const OPEN_KEY = 'tessaro_reader_open';
const KEEP = 200; // books in local storage, most recent first
const KEEP_COOKIE = 40; // a cookie holds about 4 KB

function readStorage(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null; // storage switched off: nothing is remembered
  }
}

function writeStorage(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // See readStorage.
  }
}

// [[bookId, page], ...], most recent first.
function readPages() {
  let list = [];
  try {
    list = JSON.parse(readStorage(PAGES_KEY) || '[]');
  } catch {
    list = [];
  }
  if (!Array.isArray(list)) list = [];
  const m = document.cookie.match(new RegExp(`(?:^|;\\s*)${COOKIE}=([0-9a-f:.]*)`));
  if (m) {
    const known = new Set(list.map((e) => e[0]));
    for (const pair of m[1].split('.')) {
      const [id, page] = pair.split(':');
      if (id && !known.has(id) && Number(page) > 0) list.push([id, Number(page)]);
    }
  }
  return list.filter((e) => Array.isArray(e) && typeof e[0] === 'string' && Number(e[1]) > 0);
}

export function lastPage(bookId) {
  const e = readPages().find((p) => p[0] === bookId);
  return e ? Number(e[1]) : null;
}

export function rememberPage(bookId, page) {
  const list = [[bookId, page], ...readPages().filter((p) => p[0] !== bookId)].slice(0, KEEP);
  writeStorage(PAGES_KEY, JSON.stringify(list));
  const value = list.slice(0, KEEP_COOKIE).filter((p) => /^[0-9a-f]+$/.test(p[0])).map((p) => `${p[0]}:${p[1]}`).join('.');
  document.cookie = `${COOKIE}=${value}; path=/; max-age=${60 * 60 * 24 * 3650}; SameSite=Strict`;
}

export function savedWidth() {
  const w = Number(readStorage(WIDTH_KEY));
  return w > 0 ? w : null;
}

export function saveWidth(px) {
  writeStorage(WIDTH_KEY, String(Math.round(px)));
}

// {cid, rid, page} of the book shown, or null when the reader is closed.
export function keepOpen(state) {
  try {
    if (state) sessionStorage.setItem(OPEN_KEY, JSON.stringify(state));
    else sessionStorage.removeItem(OPEN_KEY);
  } catch {
    // Storage switched off: the reader is just not reopened.
  }
}

export function keptOpen() {
  try {
    return JSON.parse(sessionStorage.getItem(OPEN_KEY) || 'null');
  } catch {
    return null;
  }
}
