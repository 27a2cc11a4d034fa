// One course: its heading with the search box, the tab bar, the view of the chosen
// tab, and the reader beside it, which every tab can open.
import { h, mount } from '../ui.js';
import { t } from '../i18n.js';
import { api } from '../api.js';
import { renderStudy } from './study.js';
import { renderResources } from './resources.js';
import { renderPractice } from './practice.js';
import { renderStats } from './stats.js';
import { renderHistory } from './history.js';
import { renderSettings } from './settings.js';
import { Reader } from './reader/reader.js';
import { searchBox } from './search.js';

export const COURSE_TABS = ['study', 'resources', 'practice', 'stats', 'history', 'settings'];
const VIEWS = {
  study: renderStudy,
  resources: renderResources,
  practice: renderPractice,
  stats: renderStats,
  history: renderHistory,
  settings: renderSettings,
};

export async function renderCourse(main, ctx) {
  let detail;
  try {
    detail = await api.course(ctx.cid);
  } catch (err) {
    if (!ctx.current()) return;
    mount(main, h('div.error-box', { role: 'alert' }, err.message), h('p', h('a', { href: '#/' }, t('nav.back'))));
    return;
  }
  if (!ctx.current()) return;
  const course = detail.course || {};
  document.title = `${course.name || ''} · ${document.title}`;
  const base = `#/course/${encodeURIComponent(ctx.cid)}`;
  const body = h('section.tab-body', { id: `tab-${ctx.tab}` });
  const layout = h('div.course-body', body);
  const reader = new Reader(layout, ctx);
  layout.append(reader.split.el, reader.el);
  mount(main,
    h('div.course-head',
      h('h1', course.name || t('courses.unnamed')),
      h('p.meta',
        h('span.counts', t('course.counts', detail.resources ?? 0, detail.chunks ?? 0, (detail.chapters || []).length)),
        course.model ? ` · ${course.model}` : ''),
      searchBox(ctx.cid)),
    h('nav.tabs', { 'aria-label': t('nav.courseTabs') },
      COURSE_TABS.map((tab) => h('a', {
        href: `${base}/${tab}`,
        'aria-current': tab === ctx.tab ? 'page' : null,
        dataset: { tab },
      }, t(`tab.${tab}`)))),
    layout);
  reader.restore();
  await VIEWS[ctx.tab](body, { ...ctx, course, detail, base });
}
