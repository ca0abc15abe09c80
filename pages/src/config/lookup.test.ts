import { describe, expect, it } from 'vitest';
import settings from '../../../settings.json';
import { appInfo, type AppInfo } from './appInfo';
import { configValue, installArguments } from './lookup';

const base: AppInfo = {
  app: 'strela',
  brand: 'velmora',
  name: 'Velmora Strela',
  appId: 'com.velmora.strela',
  business: 'video',
  email: 'support@x.example',
  mac: { feedURL: 'https://x.example/latest-mac.yml', trace: { download: 'https://x.example/d' } },
  win: { feedURL: 'https://x.example/latest.yml' },
};

describe('configuration lookup', () => {
  it.each([
    { name: 'takes feedURL from the macOS record', info: base, value: base.mac.feedURL },
    {
      name: 'prefers a top-level entry',
      info: { ...base, feedURL: 'https://top.example/latest-mac.yml' },
      value: 'https://top.example/latest-mac.yml',
    },
    {
      name: 'passes over an empty top-level entry',
      info: { ...base, feedURL: '' },
      value: base.mac.feedURL,
    },
  ])('$name', ({ info, value }) => {
    expect(configValue(info, 'feedURL')).toBe(value);
  });

  it('sends the product identity of settings.json to install', () => {
    expect(installArguments(appInfo)).toEqual({
      name: settings.name,
      appId: settings.appId,
      feedUrl: settings.mac.feedURL,
      business: settings.business,
      product: settings.app,
      brand: settings.brand,
    });
  });
});
