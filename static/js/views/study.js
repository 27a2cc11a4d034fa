// Study: the streamed tutor chat with chapter, teaching mode and lecture phase.
import { h, mount, toast } from '../ui.js';
import { t, getLang } from '../i18n.js';
import { api, tutorChat } from '../api.js';
import { renderInto } from '../render.js';
import { StreamView } from '../stream_view.js';
import { teachingModeSelect, TEACHING_MODES } from './model_form.js';

const PHASES = ['explain', 'classwork', 'qa'];

export async function renderStudy(body, ctx) {
  const state = {
    sessionId: ctx.params.get('session') || '',
    chapter: '',
    mode: knownMode(ctx.course.teaching_mode || 'socratic'),
    phase: 'explain',
    ctrl: null,
  };
  let history = null;
  if (state.sessionId) {
    try {
      history = await api.session(state.sessionId);
      const s = history.session || {};
      if (s.chapter) state.chapter = s.chapter;
      if (s.teaching_mode) state.mode = knownMode(s.teaching_mode);
      if (PHASES.includes(s.phase)) state.phase = s.phase;
    } catch (err) {
      toast(err.message, 'error');
      state.sessionId = '';
    }
  }
  if (!ctx.current()) return;

  const chapters = ctx.detail.chapters || [];
  if (state.chapter && !chapters.includes(state.chapter)) chapters.push(state.chapter);
  const chapterSel = h('select#study-chapter',
    h('option', { value: '' }, t('study.allChapters')),
    chapters.map((c) => h('option', { value: c, selected: c === state.chapter }, c)));
  const modeSel = teachingModeSelect(state.mode);
  modeSel.id = 'study-mode';
  const stepper = h('ol.stepper', { 'aria-label': t('study.phases') });
  const sessionLabel = h('span.session-id');
  const newSessionBtn = h('button.secondary.small', { type: 'button' }, t('study.newSession'));
  const log = h('div.chat-log', { role: 'log', 'aria-live': 'off', 'aria-label': t('study.conversation') });
  const input = h('textarea#study-input', { rows: '2', placeholder: t('study.placeholder'), 'aria-label': t('study.placeholder') });
  const sendBtn = h('button.send', { type: 'submit' }, t('study.send'));
  const startBtn = h('button.secondary.start', { type: 'button' }, t('study.start'));
  const stopBtn = h('button.danger.stop', { type: 'button', hidden: true }, t('study.stop'));

  const showSession = () => {
    sessionLabel.textContent = state.sessionId ? t('study.session', state.sessionId.slice(0, 8)) : t('study.noSession');
    sessionLabel.title = state.sessionId;
    newSessionBtn.hidden = !state.sessionId;
  };
  const drawStepper = () => {
    stepper.hidden = state.mode !== 'lecture';
    mount(stepper, PHASES.map((p, i) => h('li', { class: p === state.phase ? 'current' : (PHASES.indexOf(state.phase) > i ? 'past' : '') },
      h('button', {
        type: 'button',
        'aria-current': p === state.phase ? 'step' : null,
        dataset: { phase: p },
        onclick: () => {
          if (state.phase === p || state.ctrl) return;
          state.phase = p;
          drawStepper();
          send('');
        },
      }, `${i + 1}. ${t(`phase.${p}`)}`))));
  };

  chapterSel.addEventListener('change', () => { state.chapter = chapterSel.value; });
  modeSel.addEventListener('change', () => {
    state.mode = modeSel.value;
    drawStepper();
  });
  newSessionBtn.addEventListener('click', () => {
    if (state.ctrl) return;
    state.sessionId = '';
    state.phase = 'explain';
    log.replaceChildren();
    showSession();
    drawStepper();
  });

  const form = h('form.composer', input, h('div.composer-actions', startBtn, stopBtn, sendBtn));
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const text = input.value.trim();
    if (!text || state.ctrl) return;
    input.value = '';
    send(text);
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      form.requestSubmit();
    }
  });
  startBtn.addEventListener('click', () => { if (!state.ctrl) send(''); });
  stopBtn.addEventListener('click', () => state.ctrl && state.ctrl.abort());
  ctx.onLeave(() => state.ctrl && state.ctrl.abort());

  mount(body,
    h('div.study',
      h('div.study-bar',
        h('div.field', h('label', { for: 'study-chapter' }, t('study.chapter')), chapterSel),
        h('div.field', h('label', { for: 'study-mode' }, t('settings.teachingMode')), modeSel),
        stepper,
        h('div.session-box', sessionLabel, newSessionBtn)),
      log,
      form));
  showSession();
  drawStepper();

  if (history) {
    for (const m of history.messages || []) addBubble(log, m.role === 'user' ? 'user' : 'tutor', m.content || '');
    log.scrollTop = log.scrollHeight;
  }
  if (!chapters.length) log.appendChild(h('p.notice', t('study.noBook')));

  function setBusy(on) {
    sendBtn.disabled = on;
    startBtn.disabled = on;
    stopBtn.hidden = !on;
    chapterSel.disabled = on;
    modeSel.disabled = on;
    for (const b of stepper.querySelectorAll('button')) b.disabled = on;
  }

  async function send(message) {
    if (state.ctrl) return;
    if (message) addBubble(log, 'user', message);
    const bubble = addBubble(log, 'tutor', null);
    const content = bubble.querySelector('.content');
    const follow = () => {
      if (log.scrollHeight - log.scrollTop - log.clientHeight < 120) log.scrollTop = log.scrollHeight;
    };
    const view = new StreamView(content, { onRender: follow });
    follow();
    const ctrl = new AbortController();
    state.ctrl = ctrl;
    setBusy(true);
    bubble.classList.add('streaming');
    bubble.setAttribute('aria-busy', 'true');
    let received = false;
    let failure = null;
    let end = null;
    try {
      end = await tutorChat(ctx.cid, {
        message,
        session_id: state.sessionId,
        chapter: state.chapter,
        teaching_mode: state.mode,
        phase: state.phase,
        lang: getLang(),
      }, (ev) => {
        if (typeof ev.session_id === 'string') {
          state.sessionId = ev.session_id;
          showSession();
        } else if (typeof ev.delta === 'string') {
          received = true;
          view.append(ev.delta);
        } else if (typeof ev.error === 'string') {
          failure = ev.error;
        }
      }, ctrl.signal);
    } catch (err) {
      if (err.body && typeof err.body.session_id === 'string') {
        state.sessionId = err.body.session_id;
        showSession();
      }
      failure = err.message;
    }
    view.finish();
    bubble.classList.remove('streaming');
    bubble.removeAttribute('aria-busy');
    if (end === 'aborted') bubble.appendChild(h('p.stream-note', t('study.stopped')));
    else if (end === 'closed' && !failure) bubble.appendChild(h('p.stream-note', t('study.cutOff')));
    if (failure) bubble.appendChild(h('p.inline-error', { role: 'alert' }, failure));
    if (!received && !failure && end !== 'aborted') content.textContent = t('study.empty');
    if (!received && (failure || end === 'aborted')) content.remove();
    state.ctrl = null;
    setBusy(false);
    follow();
    input.focus();
  }
}

// A stored teaching mode other than the three known ones is run as a lecture,
// as the server does.
function knownMode(mode) {
  return TEACHING_MODES.includes(mode) ? mode : 'lecture';
}

export function addBubble(log, who, text) {
  const content = h('div.content.md');
  const bubble = h(`div.msg.${who}`,
    h('div.who', who === 'user' ? t('study.you') : t('study.tutor')),
    content);
  if (text !== null) {
    if (who === 'user') content.textContent = text;
    else renderInto(content, text);
  }
  log.appendChild(bubble);
  return bubble;
}
