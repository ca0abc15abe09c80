import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { DIST_DIR } from './paths';
import { THEME_PROPERTIES } from './themeColours';

function files(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => relative(DIST_DIR, join(entry.parentPath, entry.name)));
}

describe('page build', () => {
  const all = files(DIST_DIR);
  const read = (path: string) => readFileSync(join(DIST_DIR, path));
  const one = (pattern: RegExp) => {
    const found = all.filter((f) => pattern.test(f));
    expect(found, String(pattern)).toHaveLength(1);
    return found[0]!;
  };

  it('holds exactly the page assets, the images and the fonts with their licence', () => {
    const fingerprinted = all.map((f) => f.replace(/^(assets\/[a-z]+)-[\w-]+\.(js|css)$/, '$1-*.$2'));
    const images = ['blue', 'green', 'orange', 'cyan'].flatMap((t) => [`${t}/error.png`, `${t}/succeed.png`]);
    expect(fingerprinted.sort()).toEqual(
      [
        'index.html',
        'trace.html',
        'assets/index-*.js',
        'assets/index-*.css',
        'assets/blue-*.css',
        'assets/green-*.css',
        'assets/orange-*.css',
        'assets/cyan-*.css',
        ...images,
        'swiper/slide00.png',
        'swiper/slide01.png',
        'swiper/slide02.png',
        'swiper/slide03.png',
        'font/Nunito Sans-Bold600.ttf',
        'font/Nunito Sans-Bold700.ttf',
        'font/OFL.txt',
      ].sort(),
    );
  });

  it('has an index page that loads the page script and style sheet only', () => {
    const html = read('index.html').toString('utf8');
    const script = one(/^assets\/index-[\w-]+\.js$/);
    const style = one(/^assets\/index-[\w-]+\.css$/);
    expect(html).toMatch(/^<!DOCTYPE html>\s*<html lang="en">/);
    expect(html).toContain('<meta charset="UTF-8" />');
    expect(html).toContain('content="width=device-width, initial-scale=1.0"');
    expect(html).toContain('<div id="app"></div>');
    expect(html.match(/<script\b[^>]*>/g)).toEqual([
      expect.stringMatching(new RegExp(`type="module".*src="/${script}"`)),
    ]);
    expect(html.match(/<link\b[^>]*>/g)).toEqual([
      expect.stringMatching(new RegExp(`rel="stylesheet".*href="/${style}"`)),
    ]);
  });

  it('keeps the shell bridge outside the page script', () => {
    const script = read(one(/^assets\/index-[\w-]+\.js$/)).toString('utf8');
    expect(script).toMatch(/from\s*"\/bridge\.js"/);
    expect(script).not.toContain('__TAVRIN_BRIDGE__');
  });

  it.each(['blue', 'green', 'orange', 'cyan'])('%s sheet sets the eleven properties on :root only', (theme) => {
    const css = read(one(new RegExp(`^assets/${theme}-[\\w-]+\\.css$`)))
      .toString('utf8')
      .replace(/\/\*[\s\S]*?\*\//g, '');
    const match = css.match(/^\s*:root\s*\{([^{}]*)\}\s*$/);
    expect(match, css).not.toBeNull();
    const names = match![1]!
      .split(';')
      .map((d) => d.trim())
      .filter(Boolean)
      .map((d) => d.slice(0, d.indexOf(':')).trim());
    expect(names).toEqual(THEME_PROPERTIES);
  });

  it('declares both faces and ships them as TrueType with the open font licence', () => {
    const style = read(one(/^assets\/index-[\w-]+\.css$/)).toString('utf8');
    expect(style).toContain("url('/font/Nunito%20Sans-Bold600.ttf')");
    expect(style).toContain("url('/font/Nunito%20Sans-Bold700.ttf')");
    for (const font of ['font/Nunito Sans-Bold600.ttf', 'font/Nunito Sans-Bold700.ttf']) {
      expect(read(font).subarray(0, 4)).toEqual(Buffer.from([0, 1, 0, 0]));
    }
    expect(read('font/OFL.txt').toString('utf8')).toContain('SIL OPEN FONT LICENSE Version 1.1');
  });
});
