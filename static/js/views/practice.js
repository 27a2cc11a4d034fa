// Practice and review: a model-written question, the learner's answer, the grade;
// the stored attempts are loaded each time the page opens.
import { h, mount, busy, formatScore } from '../ui.js';
import { t, getLang } from '../i18n.js';
import { api } from '../api.js';
import { renderInto } from '../render.js';
import { pagedList } from '../paged.js';
import { errorBlock } from '../errors_explained.js';

export async function renderPractice(body, ctx) {
  const chapters = ctx.detail.chapters || [];
  const chapterSel = h('select#practice-chapter',
    h('option', { value: '' }, t('study.allChapters')),
    chapters.map((c) => h('option', { value: c }, c)));
  const genBtn = h('button.gen', { type: 'button' }, t('practice.generate'));
  const reviewBtn = h('button.secondary.review', { type: 'button' }, t('practice.review'));
  const work = h('div.practice-work');
  const attemptsBox = h('div.attempts', { 'aria-busy': 'true' }, t('common.loading'));
  const status = h('p.status', { role: 'status', 'aria-live': 'polite' });

  const failure = h('div.practice-failure');
  const explain = (err, retry) => errorBlock(err, {
    where: 'practice', baseUrl: ctx.course.base_url, onSettings: () => ctx.go(`${ctx.base}/settings`), onRetry: retry,
  });
  const ask = async (button, call) => busy(button, async () => {
    status.textContent = t('practice.thinking');
    status.className = 'status';
    failure.replaceChildren();
    try {
      const q = await call();
      status.textContent = '';
      showQuestion(work, q, ctx, () => loadAttempts(attemptsBox, ctx), explain);
    } catch (err) {
      status.textContent = '';
      mount(failure, explain(err, () => ask(button, call)));
    }
  });
  genBtn.addEventListener('click', () => ask(genBtn, () => api.practiceGen(ctx.cid, { chapter: chapterSel.value, lang: getLang() })));
  reviewBtn.addEventListener('click', () => ask(reviewBtn, () => api.reviewGen(ctx.cid, { lang: getLang() })));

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
  await loadAttempts(attemptsBox, ctx);
}

function chapterChips(list) {
  return h('ul.chips', list.map((c) => h('li.chip', c)));
}

function showQuestion(work, q, ctx, onGraded, explain) {
  const qBox = h('div.question.md');
  renderInto(qBox, q.question || '');
  const answer = h('textarea#practice-answer', { rows: '6', placeholder: t('practice.answerHint') });
  const submit = h('button.submit', { type: 'submit' }, t('practice.submit'));
  const result = h('div.result', { 'aria-live': 'polite' });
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
    busy(submit, async () => {
      mount(result, h('p.status', t('practice.grading')));
      try {
        const r = await api.practiceSubmit(ctx.cid, {
          question: q.question || '',
          answer: answer.value,
          chapters,
          chapter: chapters[0] || '',
          lang: getLang(),
        });
        showResult(result, r);
        submit.disabled = true;
        answer.readOnly = true;
        onGraded();
      } catch (err) {
        mount(result, explain(err, () => form.requestSubmit()));
      }
    });
  });
  const weak = 'weak_chapter' in q
    ? h('p.weak', q.weak_chapter ? t('practice.weak', q.weak_chapter) : t('practice.noWeak'))
    : null;
  mount(work,
    h('article.card.question-card',
      weak,
      h('h3', t('practice.question')),
      qBox,
      chapters.length ? chapterChips(chapters) : null,
      form,
      result));
  answer.focus();
}

function scoreList(scores) {
  const entries = Object.entries(scores || {});
  if (!entries.length) return null;
  return h('table.chapter-scores',
    h('thead', h('tr', h('th', t('study.chapter')), h('th', t('practice.score')))),
    h('tbody', entries.map(([c, v]) => h('tr', h('td', c), h('td', formatScore(v))))));
}

function showResult(box, r) {
  const feedback = h('div.feedback.md');
  renderInto(feedback, r.feedback || '');
  mount(box,
    h('div.grade',
      h('span.score-big', formatScore(r.score)),
      h('span.label', t('practice.score'))),
    h('h4', t('practice.feedback')),
    feedback,
    scoreList(r.chapter_scores));
}

async function loadAttempts(box, ctx) {
  let paged;
  try {
    paged = await pagedList('ul.attempt-list',
      async (limit, offset) => (await api.practiceList(ctx.cid, limit, offset)).practice || [],
      attemptItem);
  } catch (err) {
    mount(box, h('p.inline-error', err.message));
    return;
  }
  box.removeAttribute('aria-busy');
  mount(box, paged.items.length ? paged.el : h('p.empty', t('practice.none')));
}

function attemptItem(a) {
  const q = h('div.md');
  renderInto(q, a.question || '');
  const fb = h('div.md');
  renderInto(fb, a.feedback || '');
  return h('li.attempt',
    h('details',
      h('summary',
        h('span.score', formatScore(a.score)),
        h('span.when', a.created_at || ''),
        h('span.chs', (a.chapters || []).join(' · '))),
      h('h4', t('practice.question')), q,
      h('h4', t('practice.answer')), h('p.answer-text', a.answer || ''),
      h('h4', t('practice.feedback')), fb,
      scoreList(a.chapter_scores)));
}
