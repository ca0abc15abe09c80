export const THEMES = ['blue', 'green', 'orange', 'cyan'] as const;
export type ThemeName = (typeof THEMES)[number];

// The one theme the page uses, for its style sheet and its image folder alike.
export function selectTheme(name: unknown): ThemeName {
  return (THEMES as readonly unknown[]).includes(name) ? (name as ThemeName) : 'blue';
}
