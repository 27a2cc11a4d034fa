// The review round: the course's due cards one at a time, question → answer → grade
// and feedback → rating buttons → next, with progress and an end screen. A card rated
// "again" comes back once at the end of the round to be looked at again; the server
// already has it due on a later day.
import { h, mount, toast, busy, formatScore } from '../ui.js';
import { t, getLang } from '../i18n.js';
import { api } from '../api.js';
import { renderInto } from '../render.js';
import { SessionSources, linkCourseCitations } from './study/sources.js';

const RATINGS = ['again', 'hard', 'good', 'easy'];
// The books of the course under review, as its questions' citations find them.
let books = null;

export async function renderReview(body, ctx) {
  books = new SessionSources(ctx.cid);
  const due = await api.reviewDue(ctx.cid, 50);
  if (!ctx.current()) return;
  const round = {
    queue: (due.cards || []).map((card) => ({ card, repeat: false })),
    total: (due.cards || []).length,
    done: 0,
    lapsed: 0,
  };
  const stage = h('div.review-stage');
  const progress = h('p.review-progress', { role: 'status', 'aria-live': 'polite' });
  mount(body, h('section.panel.review', { 'aria-labelledby': 'rv-title' },
    h('h2#rv-title', t('review.title')), progress, stage));
  next(stage, progress, round, ctx);
}

// The course heading's "今日复习 N 题" follows the round: one fewer for each card answered.
function showDueLeft(n) {
  const line = document.querySelector('.course-head .review-due');
  if (!line) return;
  if (n > 0) line.querySelector('a').textContent = t('review.dueToday', n);
  line.hidden = n <= 0;
}

function showProgress(progress, round) {
  progress.textContent = round.total ? t('review.progress', Math.min(round.done + 1, round.total), round.total) : '';
}

function next(stage, progress, round, ctx) {
  const item = round.queue.shift();
  if (!item) {
    progress.textContent = '';
    mount(stage, endScreen(round, ctx));
    return;
  }
  showProgress(progress, round);
  if (item.repeat) mount(stage, repeatCard(item, () => next(stage, progress, round, ctx)));
  else mount(stage, askCard(item, round, () => next(stage, progress, round, ctx), ctx));
  stage.querySelector('textarea, button')?.focus();
}

function question(card) {
  const q = h('div.review-question.md');
  renderInto(q, card.question || '');
  linkCourseCitations(books, q);
  return h('div.review-card',
    h('h3', t('practice.question')),
    (card.chapters || []).length ? h('ul.chips', card.chapters.map((c) => h('li.chip', c))) : null,
    q);
}

// One due card: the answer is sent once; its grade brings the rating buttons.
function askCard(item, round, onNext, ctx) {
  const answer = h('textarea#review-answer', { rows: '5', placeholder: t('practice.answerHint') });
  const submit = h('button.submit', { type: 'button' }, t('practice.submit'));
  const result = h('div.review-result', { 'aria-live': 'polite' });
  const box = h('div', question(item.card),
    h('div.field', h('label', { for: 'review-answer' }, t('practice.answer')), answer),
    h('div.actions', submit), result);
  submit.addEventListener('click', () => busy(submit, async () => {
    if (!answer.value.trim()) {
      toast(t('review.answerFirst'), 'error');
      return;
    }
    mount(result, h('p.status', t('practice.grading')));
    try {
      const r = await api.cardAnswer(item.card.id, { answer: answer.value, lang: getLang() });
      answer.readOnly = true;
      submit.remove();
      round.done += 1;
      showDueLeft(round.total - round.done);
      graded(result, item, r, round, onNext);
    } catch (err) {
      mount(result, h('div.error-box', { role: 'alert' }, err.message));
    }
  }));
  return box;
}

// The four ratings with the interval each gives; choosing one re-rates the card's last
// review. `onRated` gets the server's answer.
export function ratingButtons(cardId, current, choices, onRated) {
  const row = h('div.rating-buttons', { role: 'group', 'aria-label': t('review.rateLabel') });
  const draw = (rated, days) => {
    row.replaceChildren(...RATINGS.map((r) => {
      const b = h(`button.rating.${r}`, {
        type: 'button',
        'aria-pressed': String(r === rated),
        dataset: { rating: r },
      }, h('span.name', t(`review.${r}`)), h('span.days', t('review.days', days[r])));
      b.addEventListener('click', () => {
        if (r === rated) return;
        busy(b, async () => {
          try {
            const res = await api.cardRate(cardId, r);
            draw(res.rating, res.choices || days);
            onRated(res);
          } catch (err) {
            toast(err.message, 'error');
          }
        });
      });
      return b;
    }));
  };
  draw(current, choices);
  return row;
}

function graded(result, item, r, round, onNext) {
  const feedback = h('div.review-feedback.md');
  renderInto(feedback, String(r.feedback ?? ''));
  linkCourseCitations(books, feedback);
  const dueLine = h('p.review-due-line', t('review.nextDue', r.due));
  let rating = r.rating;
  const nextBtn = h('button.next', { type: 'button' }, t('review.next'));
  nextBtn.addEventListener('click', () => {
    if (rating === 'again') {
      round.lapsed += 1;
      round.queue.push({ card: item.card, repeat: true, feedback: String(r.feedback ?? '') });
    }
    onNext();
  });
  mount(result,
    h('p.review-score', h('strong', formatScore(r.score)), ' ', t('practice.score')),
    h('h3', t('practice.feedback')), feedback,
    h('p.hint', t('review.rateHint')),
    ratingButtons(item.card.id, r.rating, r.choices || {}, (res) => {
      rating = res.rating;
      dueLine.textContent = t('review.nextDue', res.due);
    }),
    dueLine,
    h('div.actions', nextBtn));
  nextBtn.focus();
}

// A card forgotten in this round, shown once more with its feedback; nothing is sent.
function repeatCard(item, onNext) {
  const feedback = h('div.review-feedback.md');
  renderInto(feedback, item.feedback || '');
  linkCourseCitations(books, feedback);
  const shown = h('div.review-result', { hidden: true }, h('h3', t('practice.feedback')), feedback);
  const reveal = h('button.secondary', { type: 'button' }, t('review.reveal'));
  const done = h('button.next', { type: 'button' }, t('review.gotIt'));
  reveal.addEventListener('click', () => { shown.hidden = false; reveal.remove(); });
  done.addEventListener('click', onNext);
  return h('div', h('p.review-again-note', t('review.againNote')), question(item.card), shown,
    h('div.actions', reveal, done));
}

function endScreen(round, ctx) {
  if (!round.total) {
    return h('div.review-end', h('p.empty', t('review.none')),
      h('a.button', { href: `${ctx.base}/practice` }, t('review.toPractice')));
  }
  return h('div.review-end',
    h('h3', t('review.doneTitle')),
    h('p', t('review.doneCounts', round.done, round.lapsed)),
    h('div.actions',
      h('a.button', { href: `${ctx.base}/stats` }, t('review.toStats')),
      h('a.button.secondary', { href: `${ctx.base}/practice` }, t('review.toPractice'))));
}
