import { Command, type CommandArgs } from '../contract';
import type { AppInfo } from './appInfo';

type Key = 'app' | 'brand' | 'name' | 'appId' | 'business' | 'extraInfo' | 'feedURL' | 'trace';

function isEmpty(value: unknown): boolean {
  return value === undefined || value === null || value === '';
}

// A top-level entry wins when it is set; otherwise the macOS record's entry of that name.
export function configValue(info: AppInfo, key: Key): unknown {
  const top = (info as unknown as Record<string, unknown>)[key];
  if (!isEmpty(top)) return top;
  return (info.mac as Record<string, unknown> | undefined)?.[key];
}

export function configText(info: AppInfo, key: Key): string {
  const value = configValue(info, key);
  return typeof value === 'string' ? value : '';
}

// The six arguments of the `install` command.
export function installArguments(info: AppInfo): CommandArgs<typeof Command.INSTALL> {
  return {
    name: configText(info, 'name'),
    appId: configText(info, 'appId'),
    feedUrl: configText(info, 'feedURL'),
    business: configText(info, 'business'),
    product: configText(info, 'app'),
    brand: configText(info, 'brand'),
  };
}
