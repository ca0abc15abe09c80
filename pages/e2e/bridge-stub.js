// Stand-in for the shell's /bridge.js in the page tests. Records every call in window.__calls,
// answers commands from window.__bridgeConfig.replies (set before the page loads) or from
// __bridge.setReply, and lets the test send events and close requests through window.__bridge.

const replies = { ...(window.__bridgeConfig?.replies ?? {}) };
const calls = (window.__calls = []);
const listeners = new Map(); // event name -> Set of handlers
const closeHandlers = new Set();

const listenerCount = (event) => listeners.get(event)?.size ?? 0;

function record(cmd, args) {
  calls.push({
    cmd,
    args: JSON.parse(JSON.stringify(args)),
    at: performance.now(),
    listeners: {
      install_state_changed: listenerCount('install_state_changed'),
      install_finished: listenerCount('install_finished'),
    },
  });
}

export function invoke(cmd, args = {}) {
  record(cmd, args);
  const reply = replies[cmd];
  if (reply && 'error' in reply) return Promise.reject(reply.error);
  if (reply && 'value' in reply) return Promise.resolve(reply.value);
  if (cmd === 'init') return Promise.resolve(JSON.stringify({ env: { traceURL: '' } }));
  return Promise.resolve(null);
}

export function listen(event, handler) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  const own = (e) => handler(e);
  listeners.get(event).add(own);
  return Promise.resolve(() => listeners.get(event).delete(own));
}

export function setInnerSize(width, height) {
  record('setInnerSize', { width, height });
  return Promise.resolve(null);
}

export function onCloseRequested(handler) {
  const own = (e) => handler(e);
  closeHandlers.add(own);
  return Promise.resolve(() => closeHandlers.delete(own));
}

window.__bridge = {
  setReply(cmd, reply) {
    if (reply === undefined) delete replies[cmd];
    else replies[cmd] = reply;
  },
  // Delivers an event as the shell does (a fresh copy of the payload per handler); returns the
  // time it was sent.
  emit(event, payload) {
    const json = JSON.stringify(payload);
    for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload: JSON.parse(json) });
    return performance.now();
  },
  // A close request of the window; the window would close unless a handler prevented it.
  async requestClose() {
    let prevented = false;
    const event = {
      preventDefault() {
        prevented = true;
      },
      isPreventDefault() {
        return prevented;
      },
    };
    for (const handler of [...closeHandlers]) await handler(event);
    if (!prevented) record('window.close', {});
    return prevented;
  },
  listenerCount,
};
