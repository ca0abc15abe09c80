import { messagesByLanguage, type Messages } from './files';

// One file per interface language; a new file needs no code change.
export const uiMessages = messagesByLanguage(
  import.meta.glob<Messages>('../locales/ui/*.json', { eager: true, import: 'default' }),
);
