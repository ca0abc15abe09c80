export type Messages = Record<string, string>;

// {"../locales/ui/zh_CN.json": {...}} -> {"zh_CN": {...}}
export function messagesByLanguage(files: Record<string, Messages>): Record<string, Messages> {
  const result: Record<string, Messages> = {};
  for (const [path, messages] of Object.entries(files)) {
    const language = path.slice(path.lastIndexOf('/') + 1).replace(/\.json$/, '');
    result[language] = messages;
  }
  return result;
}
