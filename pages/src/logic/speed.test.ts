import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSpeedMeter, speedText } from './speed';

const KB = 1024;

describe('speedText', () => {
  it.each([
    { bytes: 0, ms: 1000, text: '0.00 KB/s' },
    { bytes: 512.37 * KB * 2, ms: 2000, text: '512.37 KB/s' },
    { bytes: 1000 * KB, ms: 1000, text: '1000.00 KB/s' },
    // The switch is at 1000 KB/s, not 1024: just above it shows under 1 MB/s.
    { bytes: 1000.01 * KB, ms: 1000, text: '0.98 MB/s' },
    { bytes: 1.52 * KB * KB * 3, ms: 3000, text: '1.52 MB/s' },
  ])('$bytes bytes in $ms ms is $text', ({ bytes, ms, text }) => {
    expect(speedText(bytes, ms)).toBe(text);
  });
});

describe('createSpeedMeter', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
  });
  afterEach(() => vi.useRealTimers());

  it('shows the average since start once a second until stopped', () => {
    const shown: string[] = [];
    const meter = createSpeedMeter((text) => shown.push(text));
    meter.start();
    meter.setDownloaded(2048 * KB);
    vi.advanceTimersByTime(999);
    expect(shown).toEqual(['']);
    vi.advanceTimersByTime(1);
    meter.setDownloaded(4096 * KB);
    vi.advanceTimersByTime(1000);
    expect(shown).toEqual(['', '2.00 MB/s', '2.00 MB/s']);
    meter.stop();
    vi.advanceTimersByTime(5000);
    expect(shown).toHaveLength(3);
  });

  it('starts a new run from nothing', () => {
    const shown: string[] = [];
    const meter = createSpeedMeter((text) => shown.push(text));
    meter.start();
    meter.setDownloaded(900 * KB);
    vi.advanceTimersByTime(1000);
    meter.start();
    vi.advanceTimersByTime(1000);
    expect(shown).toEqual(['', '900.00 KB/s', '', '0.00 KB/s']);
  });
});
