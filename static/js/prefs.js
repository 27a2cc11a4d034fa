// Display preferences: the colour theme (follow the system, light or dark) and the
// text size of the conversation. Both are kept as the language is (i18n.js): in a
// cookie, which the desktop window keeps across its changing ports, and in local storage.

export const THEMES = ['system', 'light', 'dark'];
export const TEXT_SIZES = ['small', 'normal', 'large', 'larger'];
const THEME_KEY = 'tessaro_theme';
const SIZE_KEY = 'tessaro_text_size';
const dark = window.matchMedia('(prefers-color-scheme: dark)');
const listeners = [];

// The stored value of `key` when it is one of `allowed`, else `fallback`.
export function readStored(key, allowed, fallback) {
  const m = document.cookie.match(new RegExp(`(?:^|;\\s*)${key}=([\\w-]+)`));
  if (m && allowed.includes(m[1])) return m[1];
  try {
    const v = localStorage.getItem(key);
    if (allowed.includes(v)) return v;
  } catch {
    // Storage may be switched off; the cookie is enough.
  }
  return fallback;
}

export function store(key, value) {
  document.cookie = `${key}=${value}; path=/; max-age=${60 * 60 * 24 * 3650}; SameSite=Strict`;
  try {
    localStorage.setItem(key, value);
  } catch {
    // See readStored.
  }
}

let theme = readStored(THEME_KEY, THEMES, 'system');
let textSize = readStored(SIZE_KEY, TEXT_SIZES, 'normal');

export const getTheme = () => theme;
export const getTextSize = () => textSize;
// 'light' or 'dark': what the page shows now.
export const shownTheme = () => (theme === 'dark' || (theme === 'system' && dark.matches) ? 'dark' : 'light');
// Called with the shown theme whenever it changes, by the switch or by the system.
export const onThemeChange = (fn) => listeners.push(fn);

function apply() {
  const root = document.documentElement;
  const before = root.dataset.theme;
  root.dataset.theme = shownTheme();
  root.dataset.textSize = textSize;
  if (before && before !== root.dataset.theme) for (const fn of listeners) fn(root.dataset.theme);
}

export function setTheme(next) {
  if (!THEMES.includes(next)) return;
  theme = next;
  store(THEME_KEY, next);
  apply();
}

export function setTextSize(next) {
  if (!TEXT_SIZES.includes(next)) return;
  textSize = next;
  store(SIZE_KEY, next);
  apply();
}

dark.addEventListener('change', apply);
apply();
