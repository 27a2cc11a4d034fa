// History: the course's tutoring sessions under the learner's names for them, a search
// over titles and messages, a transcript, renaming, deletion and Markdown export.
import { h, mount, toast, busy, confirmDialog } from '../ui.js';
import { t } from '../i18n.js';
import { api } from '../api.js';
import { saveFile, reportSaved } from '../save.js';
import { SessionSources } from './study/sources.js';
import { Transcript, newestPage } from './study/transcript.js';
import { pagedList } from '../paged.js';
import { loadTitles, displayTitle, sessionFacts, exportFileName, editableTitle } from './session_titles.js';

const SEARCH_DELAY_MS = 300;

export async function renderHistory(body, ctx) {
  // Fetched beside the first page; every page waits for them, so rows are drawn named.
  let names = null;
  const namesReady = loadTitles(ctx.cid).then((n) => { names = n; });
  const transcript = h('section.panel.transcript', { 'aria-labelledby': 'tr-title' },
    h('h2#tr-title', t('history.transcript')), h('p.empty', t('history.pick')));
  const pick = () => mount(transcript, h('h2#tr-title', t('history.transcript')), h('p.empty', t('history.pick')));
  const buttonsOf = (sid) => body.querySelectorAll(`.session-item[data-session-id="${CSS.escape(sid)}"]`);
  const item = (s) => h('li',
    h('button.session-item', {
      type: 'button',
      dataset: { sessionId: s.id },
      onclick: (e) => {
        for (const b of body.querySelectorAll('.session-item')) b.removeAttribute('aria-current');
        e.currentTarget.setAttribute('aria-current', 'true');
        showTranscript(transcript, s, view);
      },
    },
    h('strong', displayTitle(names, s)),
    h('span.meta', sessionFacts(s)),
    s.excerpt ? h('span.excerpt', s.excerpt) : null));
  const paged = await pagedList('ul.session-list', async (limit, offset) => {
    const [r] = await Promise.all([api.sessions(ctx.cid, limit, offset), namesReady]);
    return r.sessions || [];
  }, item);
  if (!ctx.current()) return;

  const view = {
    ctx,
    names,
    renamed(sid, title) {
      names.titles[sid] = title;
      for (const b of buttonsOf(sid)) b.querySelector('strong').textContent = title;
    },
    deleted(sid) {
      for (const b of buttonsOf(sid)) b.closest('li').remove();
      pick();
      if (!paged.el.querySelector('.session-item')) mount(results, h('p.empty', t('history.none')));
    },
  };
  const results = h('div.session-results', paged.items.length ? paged.el : h('p.empty', t('history.none')));
  const search = h('input.session-search', { type: 'search', placeholder: t('history.search'), 'aria-label': t('history.search') });
  let timer = 0;
  let asked = 0;
  search.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(async () => {
      const q = search.value.trim();
      const mine = ++asked;
      if (!q) {
        mount(results, paged.el.querySelector('.session-item') ? paged.el : h('p.empty', t('history.none')));
        return;
      }
      try {
        const hits = (await api.searchSessions(ctx.cid, q)).sessions || [];
        if (mine !== asked || !ctx.current()) return;  // a later query has taken over
        mount(results, hits.length ? h('ul.session-list.hits', hits.map(item)) : h('p.empty', t('history.noHits', q)));
      } catch (err) {
        if (mine === asked) toast(err.message, 'error');
      }
    }, SEARCH_DELAY_MS);
  });
  ctx.onLeave(() => clearTimeout(timer));

  mount(body,
    h('div.two-col.history',
      h('section.panel.sessions', { 'aria-labelledby': 'hs-title' },
        h('h2#hs-title', t('history.sessions')),
        search,
        results),
      transcript));
  const wanted = ctx.params.get('session');
  const first = body.querySelector(wanted ? `.session-item[data-session-id="${CSS.escape(wanted)}"]` : '.session-item');
  if (first) {
    first.click();
  } else if (wanted) {
    // An older session than the first page holds: its own row has what the list shows.
    api.sessionPage(wanted, null, 1).then((d) => ctx.current() && showTranscript(transcript, d.session, view)).catch(() => {});
  }
}

async function showTranscript(box, s, view) {
  const { ctx, names } = view;
  // It scrolls on its own, so the keyboard can reach it.
  const log = h('div.chat-log.static', { tabindex: '0', role: 'region', 'aria-label': t('study.conversation') });
  const exportBtn = h('button.secondary.export-md', { type: 'button' }, t('history.export'));
  const deleteBtn = h('button.danger.delete-session', { type: 'button' }, t('history.delete'));
  const continueLink = h('a.button', { href: `${ctx.base}/study?session=${encodeURIComponent(s.id)}` }, t('history.continue'));
  const title = editableTitle(displayTitle(names, s), async (text) => {
    const r = await api.renameSession(s.id, text);
    view.renamed(s.id, r.title);
    toast(t('history.renamed'), 'ok');
    return r.title;
  });
  mount(box,
    h('div.section-head', title, h('div.actions', continueLink, exportBtn, deleteBtn)),
    h('p.meta', sessionFacts(s, s.created_at)),
    log);
  exportBtn.addEventListener('click', () => busy(exportBtn, async () => {
    try {
      const text = await api.exportSession(s.id);
      const name = exportFileName(ctx.course?.name, s, displayTitle(names, s));
      reportSaved(await saveFile(name, new Blob([text], { type: 'text/markdown;charset=utf-8' })));
    } catch (err) {
      toast(err.message, 'error');
    }
  }));
  deleteBtn.addEventListener('click', async () => {
    if (!(await confirmDialog(t('history.confirmDelete', displayTitle(names, s)), t('common.delete'), t('common.cancel')))) return;
    await busy(deleteBtn, async () => {
      try {
        await api.deleteSession(s.id);
        view.deleted(s.id);
        toast(t('history.deleted'), 'ok');
      } catch (err) {
        toast(err.message, 'error');
      }
    });
  });
  try {
    const page = await newestPage(s.id);
    if (!(page.messages || []).length) log.appendChild(h('p.empty', t('history.noMessages')));
    // A session with older pages opens at its newest message, as the lesson does; the
    // older ones come as the learner scrolls up.
    new Transcript(log, s.id, new SessionSources(ctx.cid)).start(page, { atEnd: !!page.more });
  } catch (err) {
    log.appendChild(h('p.inline-error', err.message));
  }
}
