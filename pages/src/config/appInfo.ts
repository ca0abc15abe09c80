// The product record the page hands to the backend, built from the repository's settings.json
// (the file the executable's build reads too, so both name the same product).
import settings from '../../../settings.json';

export interface TraceUrls {
  download?: string;
  install?: string;
  success?: string;
  error?: string;
}

export interface PlatformInfo {
  feedURL?: string;
  trace?: TraceUrls;
}

export interface AppInfo {
  app: string;
  brand: string;
  name: string;
  appId: string;
  business: string;
  email: string;
  mac: PlatformInfo;
  win: PlatformInfo;
  extraInfo?: unknown;
  // Top-level entries may also override the platform's (see configValue).
  feedURL?: string;
  trace?: TraceUrls;
}

function fromSettings(source: Record<string, unknown>): AppInfo {
  const info: AppInfo = {
    app: source.app as string,
    brand: source.brand as string,
    name: source.name as string,
    appId: source.appId as string,
    business: source.business as string,
    email: source.email as string,
    mac: source.mac as PlatformInfo,
    win: source.win as PlatformInfo,
  };
  if ('extraInfo' in source) info.extraInfo = source.extraInfo;
  return info;
}

export const appInfo: AppInfo = fromSettings(settings);
