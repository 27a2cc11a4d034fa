// The conversation: message bubbles, and scrolling that follows a growing answer.
import { h } from '../../ui.js';
import { t } from '../../i18n.js';
import { renderInto } from '../../render.js';
import { StreamView } from '../../stream_view.js';
import { errorBlock } from '../../errors_explained.js';
import { addCopyButtons } from './copy.js';

// A tab stop, so the keyboard can scroll it; a finished answer is read out once, as
// the answer's bubble is busy while it streams.
export function chatLog() {
  return h('div.chat-log', { role: 'log', 'aria-live': 'polite', tabindex: '0', 'aria-label': t('study.conversation') });
}

// `text` null leaves the content empty for an answer still to come. The learner's
// own words are shown as typed; only the tutor's are Markdown. `log` may be a fragment
// that goes into the log later.
export function addBubble(log, who, text) {
  const content = h('div.content.md');
  const bubble = h(`div.msg.${who}`,
    h('div.who', who === 'user' ? t('study.you') : t('study.tutor')),
    content);
  if (text !== null) {
    if (who === 'user') content.textContent = text;
    else {
      renderInto(content, text);
      addCopyButtons(bubble, text);
    }
  }
  log.appendChild(bubble);
  return bubble;
}

// A line across the log where the lecture moved on to another phase.
export function addDivider(log, text) {
  log.appendChild(h('div.phase-divider', { role: 'separator' }, h('span', text)));
}

// Keeps the newest text in view unless the learner has scrolled up to read.
export function follow(log) {
  if (log.scrollHeight - log.scrollTop - log.clientHeight < 120) log.scrollTop = log.scrollHeight;
}

// The tutor's bubble for one turn: filled as the answer streams in, then marked
// with how the turn ended. `onError` holds what an explained failure may offer
// (errors_explained.js: onSettings, onRetry, onRegenerate, baseUrl).
export class Answer {
  constructor(log, onError = {}) {
    this.onError = onError;
    this.bubble = addBubble(log, 'tutor', null);
    this.content = this.bubble.querySelector('.content');
    this.view = new StreamView(this.content, { onRender: () => follow(log) });
    this.received = false;
    follow(log);
    this.bubble.classList.add('streaming');
    this.bubble.setAttribute('aria-busy', 'true');
    // Until the stream opens the server is finding pages (and may be asking the model
    // for search terms first), which can take a few seconds.
    this.wait = this.bubble.appendChild(h('p.stream-wait', { role: 'status' }, t('study.searching')));
  }

  // Any event of the stream: the search is over.
  opened() {
    this.wait?.remove();
    this.wait = null;
  }

  append(delta) {
    this.received = true;
    this.view.append(delta);
  }

  // `end` is what the stream resolved to (null when it failed before it began);
  // `failure` an ApiError or {status, message}.
  // A stopped or failed turn with no text keeps no empty content box.
  finish(end, failure) {
    this.opened();
    this.view.finish();
    if (this.received) addCopyButtons(this.bubble, this.view.text);
    this.bubble.classList.remove('streaming');
    this.bubble.removeAttribute('aria-busy');
    if (end === 'aborted') this.note(t('study.stopped'));
    else if (end === 'closed' && !failure) this.note(t('study.cutOff'));
    if (failure) this.showFailure(failure);
    if (!this.received && !failure && end !== 'aborted') this.content.textContent = t('study.empty');
    if (!this.received && (failure || end === 'aborted')) this.content.remove();
  }

  // The explanation is taller than the slack `follow` allows, so a log that was
  // following the answer is kept at its end by hand.
  showFailure(failure) {
    const log = this.bubble.parentElement;
    const atEnd = log && log.scrollHeight - log.scrollTop - log.clientHeight < 120;
    this.bubble.appendChild(errorBlock(failure, { where: 'study', ...this.onError })).classList.add('inline-error');
    if (atEnd) log.scrollTop = log.scrollHeight;
  }

  note(text) {
    this.bubble.appendChild(h('p.stream-note', text));
  }
}
