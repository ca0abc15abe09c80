import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { rateLimit } from './rateLimiter';

type Call = [at: number, value: string];

// Runs `calls` through a 150 ms limiter and returns the handled calls with their times.
function run(calls: Call[], stopAt?: number): Call[] {
  const handled: Call[] = [];
  const limited = rateLimit((value: string) => handled.push([Date.now(), value]), 150);
  const events = [...calls.map(([at, value]) => ({ at, act: () => limited(value) }))];
  if (stopAt !== undefined) events.push({ at: stopAt, act: () => limited.stop() });
  events.sort((a, b) => a.at - b.at);
  for (const { at, act } of events) {
    vi.advanceTimersByTime(at - Date.now());
    act();
  }
  vi.advanceTimersByTime(1000);
  return handled;
}

describe('rateLimit', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
  });
  afterEach(() => vi.useRealTimers());

  const burst: Call[] = Array.from({ length: 20 }, (_, i) => [i * 7, `p${i}`]);

  it.each<{ name: string; calls: Call[]; stopAt?: number; handled: Call[] }>([
    { name: 'handles the first call at once', calls: [[0, 'a']], handled: [[0, 'a']] },
    {
      name: 'collapses a burst into the first call and one with the latest value at the end',
      calls: burst,
      handled: [
        [0, 'p0'],
        [150, 'p19'],
      ],
    },
    {
      name: 'handles a call after a quiet period at once',
      calls: [
        [0, 'a'],
        [400, 'b'],
      ],
      handled: [
        [0, 'a'],
        [400, 'b'],
      ],
    },
    {
      name: 'lets the collapsed call open a period of its own',
      calls: [
        [0, 'a'],
        [50, 'b'],
        [200, 'c'],
      ],
      handled: [
        [0, 'a'],
        [150, 'b'],
        [300, 'c'],
      ],
    },
    {
      name: 'drops a waiting call when stopped, and every later one',
      calls: [
        [0, 'a'],
        [50, 'b'],
        [500, 'c'],
      ],
      stopAt: 100,
      handled: [[0, 'a']],
    },
  ])('$name', ({ calls, stopAt, handled }) => {
    expect(run(calls, stopAt)).toEqual(handled);
  });
});
