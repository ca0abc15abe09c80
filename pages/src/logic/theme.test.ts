import { describe, expect, it } from 'vitest';
import { selectTheme } from './theme';

describe('selectTheme', () => {
  it.each([
    ['blue', 'blue'],
    ['green', 'green'],
    ['orange', 'orange'],
    ['cyan', 'cyan'],
    ['red', 'blue'],
    ['Green', 'blue'],
    ['', 'blue'],
    [undefined, 'blue'],
    [null, 'blue'],
  ])('%j gives %s', (name, theme) => {
    expect(selectTheme(name)).toBe(theme);
  });
});
