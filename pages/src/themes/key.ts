import type { InjectionKey } from 'vue';
import type { ThemeName } from '../logic/theme';

export const THEME: InjectionKey<ThemeName> = Symbol('theme');
