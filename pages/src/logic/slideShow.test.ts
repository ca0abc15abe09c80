import { describe, expect, it } from 'vitest';
import { slideShowOptions } from './slideShow';

describe('slideShowOptions', () => {
  it('fades every 3000 ms in a loop that dragging does not stop', () => {
    expect(slideShowOptions(4)).toMatchObject({
      effect: 'fade',
      speed: 1500,
      loop: true,
      autoplay: { delay: 3000, disableOnInteraction: false },
      allowTouchMove: true,
      navigation: false,
      pagination: false,
    });
  });

  it('lets a single slide stand', () => {
    expect(slideShowOptions(1)).toMatchObject({ loop: false, autoplay: false, allowTouchMove: false });
  });
});
