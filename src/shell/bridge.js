// The page side of the installer shell: commands, events and the page's own window.
//
//   import { invoke, listen, setInnerSize, onCloseRequested } from '/bridge.js';
//
// A failed call rejects with the error text.

const shell = window.webkit?.messageHandlers?.tavrin;
const listeners = new Map();  // event name -> Set of handlers
const closeHandlers = new Set();

function post(message) {
  if (!shell) return Promise.reject('the installer shell is not available to this page');
  return shell.postMessage(JSON.stringify(message)).catch((error) => {
    throw typeof error === 'string' ? error : (error && error.message) || String(error);
  });
}

// Calls a command with its named arguments; resolves with its reply.
export function invoke(cmd, args = {}) {
  return post({ cmd, args });
}

// Calls handler({ event, payload }) for every event of that name; resolves with a function
// that ends the subscription.
export function listen(event, handler) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  const own = (e) => handler(e);  // one entry per call, even for the same handler
  listeners.get(event).add(own);
  return Promise.resolve(() => listeners.get(event).delete(own));
}

// Sets the size of the window's page area in logical pixels.
export function setInnerSize(width, height) {
  return post({ window: 'setInnerSize', width, height });
}

// Calls handler(event) on every close request of the window; the window closes unless a
// handler calls event.preventDefault(). Resolves with a function that removes the handler.
export function onCloseRequested(handler) {
  const own = (e) => handler(e);
  closeHandlers.add(own);
  return Promise.resolve(() => closeHandlers.delete(own));
}

function dispatch(event, payloadJson) {
  const handlers = listeners.get(event);
  if (!handlers) return;
  const payload = JSON.parse(payloadJson);
  for (const handler of [...handlers]) {
    try {
      handler({ event, payload });
    } catch (error) {
      console.error(`listener of ${event} failed:`, error);
    }
  }
}

// Takes a close request over from the shell.
function requestClose() {
  (async () => {
    let prevented = false;
    const event = {
      preventDefault() { prevented = true; },
      isPreventDefault() { return prevented; },
    };
    for (const handler of [...closeHandlers]) {
      try {
        await handler(event);
      } catch (error) {
        console.error('close handler failed:', error);
      }
    }
    if (!prevented) await post({ window: 'close' });
  })();
  return true;
}

// The shell reaches the page through this one global.
Object.defineProperty(window, '__TAVRIN_BRIDGE__', {
  value: Object.freeze({ dispatch, requestClose }),
});
