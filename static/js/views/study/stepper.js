// The lecture's phases as steps: shown in lecture mode only; choosing a step
// starts that phase.
import { h, mount } from '../../ui.js';
import { t } from '../../i18n.js';
import { PHASES } from './state.js';

export class Stepper {
  constructor(onPick) {
    this.onPick = onPick;
    this.el = h('ol.stepper', { 'aria-label': t('study.phases') });
  }

  draw(mode, phase) {
    this.el.hidden = mode !== 'lecture';
    const at = PHASES.indexOf(phase);
    mount(this.el, PHASES.map((p, i) => h('li', { class: p === phase ? 'current' : (at > i ? 'past' : '') },
      h('button', {
        type: 'button',
        'aria-current': p === phase ? 'step' : null,
        dataset: { phase: p },
        onclick: () => this.onPick(p),
      }, this.label(p)))));
  }

  label(phase) {
    return `${PHASES.indexOf(phase) + 1}. ${t(`phase.${phase}`)}`;
  }

  setDisabled(on) {
    for (const b of this.el.querySelectorAll('button')) b.disabled = on;
  }
}
