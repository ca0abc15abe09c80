import type { InjectionKey } from 'vue';
import type { DocumentLanguage } from './documentLanguage';

// The language and direction the document declares, for texts the page puts together itself.
export const DOCUMENT_LANGUAGE: InjectionKey<DocumentLanguage> = Symbol('documentLanguage');
