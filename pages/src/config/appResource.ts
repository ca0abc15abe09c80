// The page's look: theme, window size, slides and their captions (one file per language under
// locales/captions, so a new language needs no code).
import settings from '../../../settings.json';
import { messagesByLanguage, type Messages } from '../i18n/files';

export interface Slide {
  name: string;
  image: string;
  fontSize: number;
  textColor: string;
  width: number;
  height: number;
  pos: { left: number; top: number; right: number; bottom: number };
}

export interface AppResource {
  theme: string;
  window: { width: number; height: number };
  swiper: Slide[];
  locale: Record<string, Messages>;
}

const slide = (index: number): Slide => ({
  name: `slideItem0${index}`,
  image: `slide0${index}.png`,
  fontSize: 16,
  textColor: '#FFFFFF',
  width: 586,
  height: 250,
  pos: { left: 40, top: 100, right: 280, bottom: 200 },
});

export const appResource: AppResource = {
  theme: settings.theme,
  window: settings.window,
  swiper: [0, 1, 2, 3].map(slide),
  locale: messagesByLanguage(
    import.meta.glob<Messages>('../locales/captions/*.json', { eager: true, import: 'default' }),
  ),
};
