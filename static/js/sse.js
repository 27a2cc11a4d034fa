// Reader of the server's event stream: "data: <payload>" lines, events separated
// by an empty line. Pieces of the byte stream may end anywhere, even inside a
// UTF-8 character, so bytes are decoded in streaming mode and lines are only
// handled once their line feed has arrived.

export class EventParser {
  constructor(onPayload) {
    this.onPayload = onPayload;
    this.decoder = new TextDecoder('utf-8');
    this.buffer = '';
    this.data = null;
  }

  push(bytes) {
    this.buffer += typeof bytes === 'string' ? bytes : this.decoder.decode(bytes, { stream: true });
    let start = 0;
    for (;;) {
      const nl = this.buffer.indexOf('\n', start);
      if (nl < 0) break;
      let line = this.buffer.slice(start, nl);
      if (line.endsWith('\r')) line = line.slice(0, -1);
      start = nl + 1;
      this.line(line);
    }
    this.buffer = this.buffer.slice(start);
  }

  // The connection closed: a last event without its empty line still counts.
  end() {
    this.buffer += this.decoder.decode();
    if (this.buffer) this.line(this.buffer);
    this.buffer = '';
    this.line('');
  }

  line(line) {
    if (line === '') {
      if (this.data !== null) {
        const payload = this.data;
        this.data = null;
        this.onPayload(payload);
      }
      return;
    }
    if (!line.startsWith('data:')) return;
    let value = line.slice(5);
    if (value.startsWith(' ')) value = value.slice(1);
    this.data = this.data === null ? value : this.data + '\n' + value;
  }
}

// Turns one payload into an event: {done}, {session_id}, {delta}, {error}, or null.
export function decodePayload(payload) {
  if (payload.trim() === '[DONE]') return { done: true };
  let obj;
  try {
    obj = JSON.parse(payload);
  } catch {
    return null;
  }
  if (!obj || typeof obj !== 'object') return null;
  return obj;
}

// Reads a fetch response body to its end, calling onEvent for every decoded event.
// Resolves with 'done' (end marker seen), 'closed' (stream ended without it) or
// 'aborted' (the signal fired).
export async function readEvents(response, onEvent, signal) {
  const reader = response.body.getReader();
  let finished = false;
  const parser = new EventParser((payload) => {
    const ev = decodePayload(payload);
    if (!ev) return;
    if (ev.done) finished = true;
    onEvent(ev);
  });
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      parser.push(value);
    }
    parser.end();
    return finished ? 'done' : 'closed';
  } catch (err) {
    if (signal && signal.aborted) return 'aborted';
    throw err;
  }
}
