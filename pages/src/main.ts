import { createApp } from 'vue';
import App from './App.vue';
import { appResource } from './config/appResource';
import { createCatalogue } from './i18n/catalogue';
import { applyDocumentLanguage, documentLanguage } from './i18n/documentLanguage';
import { DOCUMENT_LANGUAGE } from './i18n/key';
import { uiMessages } from './i18n/uiMessages';
import { chooseLanguage } from './logic/language';
import { selectTheme } from './logic/theme';
import './styles/base.css';
import { applyTheme } from './themes/applyTheme';
import { THEME } from './themes/key';

const theme = selectTheme(appResource.theme);
applyTheme(document, theme);

const language = chooseLanguage(navigator.language);
const declared = documentLanguage(language, Object.keys(uiMessages));
applyDocumentLanguage(document, declared);
const i18n = createCatalogue(uiMessages, appResource.locale, language);

createApp(App).use(i18n).provide(THEME, theme).provide(DOCUMENT_LANGUAGE, declared).mount('#app');
