// Entry point: the header, the language switch and a hash router over the views.
import { h, mount, toast } from './ui.js';
import { t, getLang, setLang, onLangChange } from './i18n.js';
import { api } from './api.js';
import { onReconnect } from './connection.js';
import { accessRefused } from './access.js';
import { ready } from './libs.js';
import { displayControls } from './display_controls.js';
import { renderCourses } from './views/courses.js';
import { renderCourse, COURSE_TABS } from './views/course.js';

const root = document.getElementById('app');
let leaveHandlers = [];
let appName = 'Veltora';

// #/ is the course list; #/course/<id>/<tab>?k=v a course page.
function parseHash() {
  const raw = location.hash.replace(/^#\/?/, '');
  const [path, query] = raw.split('?');
  const parts = path.split('/').filter(Boolean).map(decodeURIComponent);
  const params = new URLSearchParams(query || '');
  if (parts[0] === 'course' && parts[1]) {
    const tab = COURSE_TABS.includes(parts[2]) ? parts[2] : 'study';
    return { view: 'course', cid: parts[1], tab, params };
  }
  return { view: 'home', params };
}

export function go(hash) {
  if (location.hash === hash) route();
  else location.hash = hash;
}

function leave() {
  const handlers = leaveHandlers;
  leaveHandlers = [];
  for (const fn of handlers) {
    try {
      fn();
    } catch (err) {
      console.warn(err);
    }
  }
}

function header() {
  const other = getLang() === 'zh' ? 'en' : 'zh';
  return h('header.topbar',
    h('a.brand', { href: '#/' }, appName),
    h('nav.main', { 'aria-label': t('nav.main') },
      h('a', { href: '#/' }, t('nav.courses'))),
    displayControls(),
    // The visible name is the accessible name: a voice command says what it sees.
    h('button.lang-switch', {
      type: 'button',
      lang: other,
      title: t('lang.switch'),
      onclick: () => setLang(other),
    }, other === 'en' ? 'English' : '中文'));
}

let routeSeq = 0;
async function route() {
  if (accessRefused()) return; // the explanation stays until the page is opened rightly
  leave();
  const seq = ++routeSeq;
  const r = parseHash();
  const main = h('main#view', { tabindex: '-1' });
  mount(root, header(), main);
  document.title = appName;
  const ctx = {
    ...r,
    go,
    onLeave: (fn) => leaveHandlers.push(fn),
    current: () => seq === routeSeq,
  };
  try {
    if (r.view === 'course') await renderCourse(main, ctx);
    else await renderCourses(main, ctx);
  } catch (err) {
    if (seq !== routeSeq) return;
    mount(main, h('div.error-box', { role: 'alert' }, t('error.load'), ' ', String(err.message || err)));
  }
}

onLangChange(() => route());
// Back after the server was unreachable: everything on screen may be stale.
onReconnect(() => route());
// The desktop launcher imported a bundle the learner opened from the file manager.
window.addEventListener('tessaro-desktop', (e) => {
  const d = e.detail || {};
  if (d.imported) {
    toast(t('courses.imported', d.imported.name, d.imported.chunks), 'ok');
    go(`#/course/${encodeURIComponent(d.imported.id)}/resources`);
  } else if (d.import_failed) {
    toast(t('courses.importFailed', d.import_failed.error), 'error', 8000);
  }
});
// The desktop window holds its notices until the page listens (connection.js does too).
window.tessaroDesktopListening = true;
window.addEventListener('hashchange', route);
window.addEventListener('unhandledrejection', (e) => {
  toast(String((e.reason && e.reason.message) || e.reason), 'error');
  e.preventDefault();
});

(async () => {
  document.documentElement.lang = getLang() === 'en' ? 'en' : 'zh-CN';
  await ready;
  try {
    const v = await api.version();
    if (v && v.name) appName = v.name;
  } catch {
    // The version only names the header; the rest works without it.
  }
  route();
})();
