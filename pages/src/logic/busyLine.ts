// The status line while every download waits on a busy server. The catalogue's text holds "%s"
// once, where the seconds until the next try go; vue-i18n's own placeholders would need braces,
// which the locale checker keeps out of every text.
export const BUSY_KEY = 'The server is busy. Trying again in %s s…';

export function busyLine(t: (key: string) => string, seconds: number): string {
  return t(BUSY_KEY).replace('%s', String(seconds));
}

export interface BusyCountdown {
  // Counts down from `seconds`, showing the line at once and then every second down to 0.
  start(seconds: number): void;
  stop(): void;
}

export function createBusyCountdown(
  show: (seconds: number) => void,
  now = Date.now,
): BusyCountdown {
  let timer: ReturnType<typeof setInterval> | undefined;
  const stop = () => {
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
  };
  return {
    start(seconds) {
      stop();
      const until = now() + seconds * 1000;
      const tick = () => {
        const left = Math.max(0, Math.ceil((until - now()) / 1000));
        show(left);
        if (left === 0) stop();
      };
      tick();
      if (seconds > 0) timer = setInterval(tick, 1000);
    },
    stop,
  };
}
