// The header's display controls: the colour theme and the conversation's text size.
import { h } from './ui.js';
import { t } from './i18n.js';
import { THEMES, TEXT_SIZES, getTheme, getTextSize, setTheme, setTextSize } from './prefs.js';

function choice(id, label, values, current, onPick) {
  const select = h(`select#${id}`,
    values.map((v) => h('option', { value: v, selected: v === current }, t(`${id}.${v}`))));
  select.addEventListener('change', () => onPick(select.value));
  return h('label.display-choice', { for: id }, h('span', label), select);
}

export function displayControls() {
  return h('div.display-controls',
    choice('theme', t('prefs.theme'), THEMES, getTheme(), setTheme),
    choice('textsize', t('prefs.textSize'), TEXT_SIZES, getTextSize(), setTextSize));
}
