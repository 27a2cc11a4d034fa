// Study: the streamed tutor chat with chapter, teaching mode and lecture phase.
// Its parts are in study/ (state, composer, log, stepper, window note); here they
// are wired together and a turn is run.
import { h, mount, toast } from '../ui.js';
import { t, getLang } from '../i18n.js';
import { api, tutorChat, regenerateAnswer } from '../api.js';
import { teachingModeSelect } from './model_form.js';
import { StudyState } from './study/state.js';
import { Composer } from './study/composer.js';
import { Answer, addBubble, addDivider, chatLog, follow } from './study/log.js';
import { Stepper } from './study/stepper.js';
import { WindowNote } from './study/window_note.js';
import { SessionSources } from './study/sources.js';
import { Transcript, newestPage } from './study/transcript.js';
import { answersToReplace, offerRegenerate, withdrawRegenerate } from './study/regenerate.js';
import { streamFailure } from '../errors_explained.js';

export async function renderStudy(body, ctx) {
  const state = new StudyState(ctx.params.get('session') || '', ctx.course.teaching_mode);
  const stored = await resumeSession(state);
  if (!ctx.current()) return;

  const chapters = ctx.detail.chapters || [];
  if (state.chapter && !chapters.includes(state.chapter)) chapters.push(state.chapter);
  const chapterSel = chapterSelect(chapters, state.chapter);
  const modeSel = teachingModeSelect(state.mode);
  modeSel.id = 'study-mode';
  const stepper = new Stepper((p) => {
    if (!state.pickPhase(p)) return;
    drawPhase();
    addDivider(log, t('study.phaseStarted', stepper.label(p)));
    send('');
  });
  const log = chatLog();
  const sources = new SessionSources(ctx.cid);
  const windowNote = new WindowNote();
  let transcript = null;
  const session = sessionBox(() => {
    if (!state.newSession()) return;
    transcript?.close();
    transcript = null;
    log.replaceChildren();
    windowNote.refresh('');
    showSession();
    drawPhase();
  });
  const composer = new Composer({
    busy: () => state.busy,
    onSend: send,
    onStart: () => send(''),
    onStop: () => state.stop(),
  });

  chapterSel.addEventListener('change', () => { state.chapter = chapterSel.value; });
  modeSel.addEventListener('change', () => {
    state.mode = modeSel.value;
    drawPhase();
  });
  ctx.onLeave(() => state.stop());
  ctx.onLeave(() => transcript?.close());
  // Esc stops the answer wherever the focus is, as the stop button would; an open
  // dialog keeps Esc for itself.
  const onKey = (e) => {
    if (e.key !== 'Escape' || !state.busy || e.defaultPrevented || document.querySelector('dialog[open]')) return;
    e.preventDefault();
    state.stop();
  };
  document.addEventListener('keydown', onKey);
  ctx.onLeave(() => document.removeEventListener('keydown', onKey));

  mount(body,
    h('div.study',
      h('div.study-bar',
        h('div.field', h('label', { for: 'study-chapter' }, t('study.chapter')), chapterSel),
        h('div.field', h('label', { for: 'study-mode' }, t('settings.teachingMode')), modeSel),
        stepper.el,
        session.el),
      log,
      windowNote.el,
      composer.el));
  showSession();
  drawPhase();

  if (stored) {
    transcript = new Transcript(log, state.sessionId, sources);
    transcript.start(stored);
    windowNote.refresh(state.sessionId);
    offerRegenerate(log, regenerate);
  }
  if (!chapters.length) log.appendChild(h('p.notice', t('study.noBook')));

  // The address names the session, so a reload in the middle of a turn comes back to it.
  function showSession() {
    session.show(state.sessionId);
    if (ctx.current()) keepInUrl(state.sessionId);
  }

  function drawPhase() {
    stepper.draw(state.mode, state.phase);
    composer.showStart(state.startsWithOpening);
  }

  function setBusy(on) {
    composer.setBusy(on);
    chapterSel.disabled = on;
    modeSel.disabled = on;
    stepper.setDisabled(on);
    if (on) withdrawRegenerate(log);
  }

  async function send(message) {
    const ctrl = state.begin();
    if (!ctrl) return;
    if (message) addBubble(log, 'user', message);
    await answer(ctrl, (onEvent, signal) => tutorChat(ctx.cid, state.request(message, getLang()), onEvent, signal));
  }

  // A new answer to the last question. The answers it replaces stay until its first
  // text arrives: a failure before that leaves them, as the server does.
  async function regenerate() {
    if (!state.sessionId) return;
    const ctrl = state.begin();
    if (!ctrl) return;
    const replaced = answersToReplace(log);
    const sid = state.sessionId;
    await answer(ctrl, (onEvent, signal) => regenerateAnswer(sid, { lang: getLang() }, onEvent, signal),
      () => { for (const b of replaced) b.remove(); });
  }

  // Runs one streamed answer into a new bubble; `onText` is called once, at its first piece.
  async function answer(ctrl, call, onText = () => {}) {
    const bubble = new Answer(log, {
      baseUrl: ctx.course.base_url,
      onSettings: () => ctx.go(`${ctx.base}/settings`),
      onRegenerate: regenerate,
    });
    setBusy(true);
    // The learner has just asked: the answer to come is what they look for, even when
    // their own message was taller than `follow` lets pass. After setBusy, whose stop
    // button makes the composer taller and the log shorter.
    log.scrollTop = log.scrollHeight;
    const { end, failure } = await runTurn(call, state, bubble, ctrl.signal, () => showSession(), onText);
    // A failure the server answered (a 502 naming the session, an error in the stream)
    // left the question stored: trying again is answering it anew. A request that never
    // reached the server stored nothing, and regenerating would replace the answer before.
    const stored = failure && (failure.status === 200 || typeof failure.body?.session_id === 'string');
    if (stored && state.sessionId) bubble.onError.onRetry = regenerate;
    bubble.finish(end, failure);
    if (bubble.received && state.sessionId) sources.linkLatest(state.sessionId, bubble.bubble, bubble.view.text);
    state.end();
    setBusy(false);
    offerRegenerate(log, regenerate);
    follow(log);
    composer.focus();
    windowNote.refresh(state.sessionId);
  }
}

// Resolves the newest page of the session's stored transcript, or null. A session that
// cannot be read is dropped, and the first turn starts a new one.
async function resumeSession(state) {
  if (!state.sessionId) return null;
  try {
    const page = await newestPage(state.sessionId);
    state.resume(page.session || {});
    return page;
  } catch (err) {
    toast(err.message, 'error');
    state.sessionId = '';
    return null;
  }
}

// One streamed answer, `call(onEvent, signal)` being the request; resolves how the
// stream ended and the failure to show, if any.
// The session id comes as an event, or in the body of a refusal (502) when the server
// had made the session before the model failed, so the next turn continues it.
async function runTurn(call, state, answer, signal, onSession, onText) {
  const adopt = (id) => {
    state.sessionId = id;
    onSession();
  };
  let failure = null;
  let end = null;
  try {
    end = await call((ev) => {
      answer.opened();
      if (typeof ev.session_id === 'string') adopt(ev.session_id);
      else if (typeof ev.delta === 'string') {
        if (!answer.received) onText();
        answer.append(ev.delta);
      } else if (typeof ev.error === 'string') failure = streamFailure(ev.error);
    }, signal);
  } catch (err) {
    if (err.body && typeof err.body.session_id === 'string') adopt(err.body.session_id);
    failure = err;
  }
  return { end, failure };
}

// Sets or drops `session` in the query of the hash route, other keys kept; replacing
// the entry adds no step to the back button and starts no new route.
function keepInUrl(id) {
  const [route, query] = location.hash.split('?');
  const params = new URLSearchParams(query || '');
  if (params.get('session') === (id || null)) return;
  if (id) params.set('session', id);
  else params.delete('session');
  const q = params.toString();
  history.replaceState(history.state, '', `${location.pathname}${location.search}${route}${q ? `?${q}` : ''}`);
}

function chapterSelect(chapters, chosen) {
  return h('select#study-chapter',
    h('option', { value: '' }, t('study.allChapters')),
    chapters.map((c) => h('option', { value: c, selected: c === chosen }, c)));
}

// Which session the turns go to; "new session" shows once there is one to leave.
function sessionBox(onNew) {
  const label = h('span.session-id');
  const newBtn = h('button.secondary.small', { type: 'button', onclick: onNew }, t('study.newSession'));
  return {
    el: h('div.session-box', label, newBtn),
    show(id) {
      label.textContent = id ? t('study.session', id.slice(0, 8)) : t('study.noSession');
      label.title = id;
      newBtn.hidden = !id;
    },
  };
}
