// History: the course's tutoring sessions, a transcript, Markdown export.
import { h, mount, toast, busy } from '../ui.js';
import { t, has } from '../i18n.js';
import { api } from '../api.js';
import { saveFile, reportSaved } from '../save.js';
import { addMessages } from './study/log.js';
import { SessionSources } from './study/sources.js';
import { pagedList } from '../paged.js';

export async function renderHistory(body, ctx) {
  const transcript = h('section.panel.transcript', { 'aria-labelledby': 'tr-title' },
    h('h2#tr-title', t('history.transcript')), h('p.empty', t('history.pick')));
  const item = (s) => h('li',
    h('button.session-item', {
      type: 'button',
      dataset: { sessionId: s.id },
      onclick: (e) => {
        for (const b of body.querySelectorAll('.session-item')) b.removeAttribute('aria-current');
        e.currentTarget.setAttribute('aria-current', 'true');
        showTranscript(transcript, s, ctx);
      },
    },
    h('strong', s.title || t('history.untitled')),
    h('span.meta', [s.chapter, s.updated_at].filter(Boolean).join(' · '))));
  const { el, items } = await pagedList('ul.session-list',
    async (limit, offset) => (await api.sessions(ctx.cid, limit, offset)).sessions || [], item);
  if (!ctx.current()) return;
  mount(body,
    h('div.two-col.history',
      h('section.panel', { 'aria-labelledby': 'hs-title' },
        h('h2#hs-title', t('history.sessions')),
        items.length ? el : h('p.empty', t('history.none'))),
      transcript));
  const wanted = ctx.params.get('session');
  const first = body.querySelector(wanted ? `.session-item[data-session-id="${CSS.escape(wanted)}"]` : '.session-item');
  if (first) {
    first.click();
  } else if (wanted) {
    // An older session than the first page holds: its own row has what the list shows.
    api.session(wanted).then((d) => ctx.current() && showTranscript(transcript, d.session, ctx)).catch(() => {});
  }
}

async function showTranscript(box, s, ctx) {
  const log = h('div.chat-log.static');
  const exportBtn = h('button.secondary.export-md', { type: 'button' }, t('history.export'));
  const continueLink = h('a.button', { href: `${ctx.base}/study?session=${encodeURIComponent(s.id)}` }, t('history.continue'));
  mount(box,
    h('div.section-head', h('h2#tr-title', s.title || t('history.untitled')), h('div.actions', continueLink, exportBtn)),
    h('p.meta', [has(`mode.${s.mode}`) ? t(`mode.${s.mode}`) : s.mode, s.chapter, s.created_at].filter(Boolean).join(' · ')),
    log);
  exportBtn.addEventListener('click', () => busy(exportBtn, async () => {
    try {
      const text = await api.exportSession(s.id);
      reportSaved(await saveFile(`${s.id}.md`, new Blob([text], { type: 'text/markdown;charset=utf-8' })));
    } catch (err) {
      toast(err.message, 'error');
    }
  }));
  try {
    const d = await api.session(s.id);
    const msgs = d.messages || [];
    if (!msgs.length) log.appendChild(h('p.empty', t('history.noMessages')));
    new SessionSources(ctx.cid).linkTranscript(s.id, addMessages(log, msgs));
  } catch (err) {
    log.appendChild(h('p.inline-error', err.message));
  }
}
