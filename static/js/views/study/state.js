// What the study view knows between turns, and the rules that change it. No DOM
// here: the parts of the view read it and redraw themselves.
import { TEACHING_MODES } from '../model_form.js';

export const PHASES = ['explain', 'classwork', 'qa'];

export class StudyState {
  constructor(sessionId, courseMode) {
    this.sessionId = sessionId;
    this.chapter = '';
    this.mode = knownMode(courseMode || 'socratic');
    this.phase = 'explain';
    this.ctrl = null; // the running turn's AbortController
  }

  get busy() {
    return this.ctrl !== null;
  }

  // A stored session brings back the settings it was left with, where it has them.
  resume(session) {
    if (session.chapter) this.chapter = session.chapter;
    if (session.teaching_mode) this.mode = knownMode(session.teaching_mode);
    if (PHASES.includes(session.phase)) this.phase = session.phase;
  }

  // Choosing the current step again, or any step while a turn runs, does nothing.
  pickPhase(phase) {
    if (this.phase === phase || this.busy) return false;
    this.phase = phase;
    return true;
  }

  // An empty turn opens the lecture's explanation; in the other phases the stepper
  // already opens them, and the other modes answer the learner's own words.
  get startsWithOpening() {
    return this.mode === 'lecture' && this.phase === 'explain';
  }

  // A new session is made by the server on its first turn; until then there is none.
  newSession() {
    if (this.busy) return false;
    this.sessionId = '';
    this.phase = 'explain';
    return true;
  }

  // One turn at a time: null while another one runs.
  begin() {
    if (this.busy) return null;
    this.ctrl = new AbortController();
    return this.ctrl;
  }

  end() {
    this.ctrl = null;
  }

  stop() {
    if (this.ctrl) this.ctrl.abort();
  }

  request(message, lang) {
    return {
      message,
      session_id: this.sessionId,
      chapter: this.chapter,
      teaching_mode: this.mode,
      phase: this.phase,
      lang,
    };
  }
}

// A stored teaching mode other than the three known ones is run as a lecture,
// as the server does.
function knownMode(mode) {
  return TEACHING_MODES.includes(mode) ? mode : 'lecture';
}
