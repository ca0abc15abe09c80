export interface RateLimited<T> {
  (value: T): void;
  // Ends the limiter for good: a call still waiting is dropped and later calls do nothing.
  stop(): void;
}

// At most one call of `handle` per period: the first call after a quiet period runs at once,
// calls within the period collapse into one call at its end with the latest value.
export function rateLimit<T>(handle: (value: T) => void, periodMs: number): RateLimited<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pending: { value: T } | undefined;
  let stopped = false;

  const endPeriod = () => {
    timer = undefined;
    if (stopped || !pending) return;
    const { value } = pending;
    pending = undefined;
    // The collapsed call opens a period of its own.
    timer = setTimeout(endPeriod, periodMs);
    handle(value);
  };

  const limited = ((value: T) => {
    if (stopped) return;
    if (timer !== undefined) {
      pending = { value };
      return;
    }
    timer = setTimeout(endPeriod, periodMs);
    handle(value);
  }) as RateLimited<T>;

  limited.stop = () => {
    stopped = true;
    pending = undefined;
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  return limited;
}
