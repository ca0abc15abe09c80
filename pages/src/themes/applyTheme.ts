import blue from './blue.css?url';
import cyan from './cyan.css?url';
import green from './green.css?url';
import orange from './orange.css?url';
import type { ThemeName } from '../logic/theme';

const SHEETS: Record<ThemeName, string> = { blue, green, orange, cyan };

// Links the theme's own sheet; the other three are never loaded.
export function applyTheme(doc: Document, theme: ThemeName): void {
  const link = doc.createElement('link');
  link.rel = 'stylesheet';
  link.href = SHEETS[theme];
  link.dataset.theme = theme;
  doc.head.appendChild(link);
}
