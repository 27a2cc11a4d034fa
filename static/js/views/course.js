// One course: its heading with the search box, the tab bar, the view of the chosen
// tab, and the reader beside it, which every tab can open.
import { h, mount } from '../ui.js';
import { t } from '../i18n.js';
import { api } from '../api.js';
import { renderStudy } from './study.js';
import { renderResources } from './resources.js';
import { renderPractice } from './practice.js';
import { renderReview } from './review.js';
import { renderStats } from './stats.js';
import { renderHistory } from './history.js';
import { renderSettings } from './settings.js';
import { Reader } from './reader/reader.js';
import { searchBox } from './search.js';

export const COURSE_TABS = ['study', 'resources', 'practice', 'review', 'stats', 'history', 'settings'];
const VIEWS = {
  study: renderStudy,
  resources: renderResources,
  practice: renderPractice,
  review: renderReview,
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
  // Filled in when the count arrives; the page does not wait for it.
  const dueToday = h('p.review-due', { hidden: true });
  api.reviewForecast(ctx.cid).then((f) => {
    if (!f.due_today) return;
    mount(dueToday, h('a', { href: `${base}/review` }, t('review.dueToday', f.due_today)));
    dueToday.hidden = false;
  }, () => {});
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
      dueToday,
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
