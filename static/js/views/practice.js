// Practice and review: a model-written question, the learner's answer, the grade;
// the stored attempts are loaded each time the page opens and after each grade.
import { h, mount, confirmDialog, formatScore } from '../ui.js';
import { t, getLang } from '../i18n.js';
import { api } from '../api.js';
import { renderInto } from '../render.js';
import { pagedList } from '../paged.js';
import { errorBlock } from '../errors_explained.js';
import { ratingButtons } from './review.js';
import { SessionSources, linkCourseCitations } from './study/sources.js';

// What the practice view holds, per course, for as long as the page lives: leaving the
// tab neither loses a typed answer nor a grade that is still on its way. `work` is the
// question on screen with its answer and grading; `view` is the mounted view, if any.
const stores = new Map();
function storeOf(cid) {
  if (!stores.has(cid)) stores.set(cid, { chapter: '', asking: false, work: null, view: null });
  return stores.get(cid);
}

// An answer that would be lost: typed, not yet graded, not being graded.
const unsaved = (w) => w && !w.result && !w.grading && w.answer.trim() !== '';

export async function renderPractice(body, ctx) {
  const store = storeOf(ctx.cid);
  // The course's books as citations find them, read afresh each time the view opens.
  store.books = new SessionSources(ctx.cid);
  const chapters = ctx.detail.chapters || [];
  const chapterSel = h('select#practice-chapter',
    h('option', { value: '' }, t('study.allChapters')),
    chapters.map((c) => h('option', { value: c }, c)));
  if (chapters.includes(store.chapter)) chapterSel.value = store.chapter;
  store.chapter = chapterSel.value;
  chapterSel.addEventListener('change', () => { store.chapter = chapterSel.value; });
  const genBtn = h('button.gen', { type: 'button' }, t('practice.generate'));
  const reviewBtn = h('button.secondary.review', { type: 'button' }, t('practice.review'));
  const work = h('div.practice-work');
  const attemptsBox = h('div.attempts', { 'aria-busy': 'true' }, t('common.loading'));
  const status = h('p.status', { role: 'status', 'aria-live': 'polite' });
  const failure = h('div.practice-failure');
  const explain = (err, retry) => errorBlock(err, {
    where: 'practice', baseUrl: ctx.course.base_url, onSettings: () => ctx.go(`${ctx.base}/settings`), onRetry: retry,
  });

  const view = {
    asking(on) {
      genBtn.disabled = on;
      reviewBtn.disabled = on;
      status.className = 'status';
      status.textContent = on ? t('practice.thinking') : '';
      if (on) failure.replaceChildren();
    },
    failed(err, retry) {
      mount(failure, explain(err, retry));
    },
    explain,
    show: () => store.work && showQuestion(work, store, ctx),
    refresh: () => loadAttempts(attemptsBox, ctx),
  };
  store.view = view;
  ctx.onLeave(() => { if (store.view === view) store.view = null; });

  const gen = () => api.practiceGen(ctx.cid, { chapter: store.chapter, lang: getLang() });
  const review = () => api.reviewGen(ctx.cid, { lang: getLang() });
  genBtn.addEventListener('click', () => ask(store, gen));
  reviewBtn.addEventListener('click', () => ask(store, review));

  mount(body,
    h('div.two-col',
      h('section.panel', { 'aria-labelledby': 'pr-title' },
        h('h2#pr-title', t('tab.practice')),
        h('div.practice-bar',
          h('div.field', h('label', { for: 'practice-chapter' }, t('study.chapter')), chapterSel),
          h('div.actions', genBtn, reviewBtn)),
        status,
        failure,
        work),
      h('section.panel', { 'aria-labelledby': 'att-title' },
        h('h2#att-title', t('practice.attempts')),
        attemptsBox)));
  if (store.asking) view.asking(true);
  view.show();
  await view.refresh();
}

// A new question from `call`, after asking whether an unsent answer may go. The question
// lands in the store, and on screen if the view is (still or again) mounted.
async function ask(store, call) {
  if (store.asking) return;
  if (unsaved(store.work)
      && !(await confirmDialog(t('practice.confirmDiscard'), t('practice.discard'), t('common.cancel')))) return;
  store.asking = true;
  store.view?.asking(true);
  try {
    const q = await call();
    store.work = { q, again: call, answer: '', grading: null, result: null, error: null };
    store.asking = false;
    store.view?.asking(false);
    store.view?.show();
  } catch (err) {
    store.asking = false;
    store.view?.asking(false);
    store.view?.failed(err, () => ask(store, call));
  }
}

function chapterChips(list) {
  return h('ul.chips', list.map((c) => h('li.chip', c)));
}

// Sends the answer once: while it is being graded, and after, nothing sends it again.
function grade(store, w, ctx) {
  if (w.grading || w.result) return;
  const chapters = Array.isArray(w.q.chapters) ? w.q.chapters : [];
  w.error = null;
  w.grading = api.practiceSubmit(ctx.cid, {
    question: w.q.question || '',
    answer: w.answer,
    chapters,
    chapter: chapters[0] || '',
    lang: getLang(),
  }).then((r) => { w.result = r; }, (err) => { w.error = err; }).finally(() => {
    w.grading = null;
    if (store.work === w) store.view?.show();
    if (w.result) store.view?.refresh();
  });
  store.view?.show();
}

function showQuestion(work, store, ctx) {
  const w = store.work;
  const q = w.q;
  const qBox = h('div.question.md');
  renderInto(qBox, q.question || '');
  linkCourseCitations(store.books, qBox);
  const answer = h('textarea#practice-answer', {
    rows: '6', placeholder: t('practice.answerHint'), value: w.answer,
  });
  answer.readOnly = !!(w.grading || w.result);
  answer.addEventListener('input', () => { w.answer = answer.value; });
  const submit = w.result
    ? h('button.next', { type: 'button', onclick: () => ask(store, w.again) }, t('practice.next'))
    : h('button.submit', { type: 'submit', disabled: !!w.grading }, t('practice.submit'));
  const result = h('div.result', { 'aria-live': 'polite' });
  if (w.result) showResult(result, w.result, store.books);
  else if (w.grading) mount(result, h('p.status', t('practice.grading')));
  else if (w.error && store.view) mount(result, store.view.explain(w.error, () => grade(store, w, ctx)));
  const form = h('form.answer-form',
    h('label', { for: 'practice-answer' }, t('practice.answer')),
    answer,
    h('div.actions', submit));
  const chapters = Array.isArray(q.chapters) ? q.chapters : [];
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    if (!answer.value.trim()) {
      answer.focus();
      return;
    }
    grade(store, w, ctx);
  });
  const weak = 'weak_chapter' in q
    ? h('p.weak', q.weak_chapter ? t('practice.weak', q.weak_chapter) : t('practice.noWeak'))
    : null;
  const active = document.activeElement;
  const focused = !active || active === document.body || work.contains(active);
  mount(work,
    h('article.card.question-card',
      weak,
      h('h3', t('practice.question')),
      qBox,
      chapters.length ? chapterChips(chapters) : null,
      form,
      result));
  if (w.result) {
    if (focused) submit.focus();
  } else if (!w.grading) {
    answer.focus();
  }
}

function scoreList(scores) {
  const entries = Object.entries(scores || {});
  if (!entries.length) return null;
  return h('table.chapter-scores',
    h('thead', h('tr', h('th', t('study.chapter')), h('th', t('practice.score')))),
    h('tbody', entries.map(([c, v]) => h('tr', h('td', c), h('td', formatScore(v))))));
}

function showResult(box, r, books) {
  const feedback = h('div.feedback.md');
  renderInto(feedback, r.feedback || '');
  linkCourseCitations(books, feedback);
  mount(box,
    h('div.grade',
      h('span.score-big', formatScore(r.score)),
      h('span.label', t('practice.score'))),
    h('h4', t('practice.feedback')),
    feedback,
    scoreList(r.chapter_scores),
    reviewRating(r.id));
}

// The answer's card in the review queue: its rating, which the learner may override.
// Without the card (an older server, a failure) the grade simply stands alone.
function reviewRating(attemptId) {
  const box = h('div.practice-rating');
  if (!attemptId) return box;
  api.attemptCard(attemptId).then((c) => {
    const dueLine = h('p.review-due-line', t('review.nextDue', c.due));
    mount(box, h('p.hint', t('review.rateHint')),
      ratingButtons(c.card_id, c.rating, c.choices || {}, (res) => { dueLine.textContent = t('review.nextDue', res.due); }),
      dueLine);
  }, () => {});
  return box;
}

async function loadAttempts(box, ctx) {
  let paged;
  try {
    paged = await pagedList('ul.attempt-list',
      async (limit, offset) => (await api.practiceList(ctx.cid, limit, offset)).practice || [],
      (a) => attemptItem(a, storeOf(ctx.cid).books));
  } catch (err) {
    mount(box, h('p.inline-error', err.message));
    return;
  }
  box.removeAttribute('aria-busy');
  mount(box, paged.items.length ? paged.el : h('p.empty', t('practice.none')));
}

function attemptItem(a, books) {
  const q = h('div.md');
  renderInto(q, a.question || '');
  linkCourseCitations(books, q);
  const fb = h('div.md');
  renderInto(fb, a.feedback || '');
  linkCourseCitations(books, fb);
  return h('li.attempt',
    h('details',
      h('summary',
        h('span.score', formatScore(a.score)),
        h('span.when', a.created_at || ''),
        h('span.chs', (a.chapters || []).join(' · '))),
      h('h3.sub', t('practice.question')), q,
      h('h3.sub', t('practice.answer')), h('p.answer-text', a.answer || ''),
      h('h3.sub', t('practice.feedback')), fb,
      scoreList(a.chapter_scores)));
}
