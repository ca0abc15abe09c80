import { createApp } from 'vue';
import App from './App.vue';
import { appResource } from './config/appResource';
import { createCatalogue } from './i18n/catalogue';
import { uiMessages } from './i18n/uiMessages';
import { chooseLanguage } from './logic/language';
import { selectTheme } from './logic/theme';
import './styles/base.css';
import { applyTheme } from './themes/applyTheme';
import { THEME } from './themes/key';

const theme = selectTheme(appResource.theme);
applyTheme(document, theme);

const i18n = createCatalogue(uiMessages, appResource.locale, chooseLanguage(navigator.language));

createApp(App).use(i18n).provide(THEME, theme).mount('#app');
