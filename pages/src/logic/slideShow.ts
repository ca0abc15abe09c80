// Slide show settings: a fade of 1500 ms every 3000 ms, in a loop, which dragging does not stop.
// A single slide just stands.
export function slideShowOptions(slideCount: number) {
  const moving = slideCount > 1;
  return {
    effect: 'fade' as const,
    // The next slide fades in over the current one.
    fadeEffect: { crossFade: false },
    speed: 1500,
    slidesPerView: 1,
    loop: moving,
    autoplay: moving ? { delay: 3000, disableOnInteraction: false } : (false as const),
    allowTouchMove: moving,
    navigation: false as const,
    pagination: false as const,
  };
}
