import { describe, expect, it } from 'vitest';

import { captionPlace, fitBox } from '../src/slideshow/layout.js';

const rect = (left, top, right, bottom) => ({ left, top, right, bottom });
const TV = rect(0, 0, 1920, 1080);
const PHONE = rect(0, 0, 390, 844);

describe('the picture on screen', () => {
  it.each([
    ['a 4:3 photo on a TV: bars left and right', TV, 1600, 1200, rect(240, 0, 1680, 1080)],
    ['a portrait photo on a TV', TV, 900, 1200, rect(555, 0, 1365, 1080)],
    ['a 4:3 photo on a phone: bars above and below', PHONE, 1600, 1200, rect(0, 275.75, 390, 568.25)],
    ['a size not known yet: the whole frame', PHONE, 0, 0, PHONE],
  ])('%s', (_, frame, w, h, expected) => {
    const got = fitBox(frame, w, h);
    for (const side of ['left', 'top', 'right', 'bottom']) expect(got[side]).toBeCloseTo(expected[side], 6);
  });
});

describe('the caption', () => {
  const place = (frame, picture, corner, inset = 32) => captionPlace({ frame, picture, corner, inset, gap: 16, minWidth: 240 });

  it.each([
    // [what, frame, picture, QR panel, inset, { left, bottom, maxWidth }]
    ['inside the corner of a pillarboxed photo', TV, rect(555, 0, 1365, 1080), rect(1500, 860, 1888, 1048), 32, { left: 587, bottom: 32, maxWidth: 746 }],
    ['ending short of the panel over a full-width photo', TV, rect(0, 0, 1920, 1080), rect(1500, 860, 1888, 1048), 32, { left: 32, bottom: 32, maxWidth: 1452 }],
    ['inside a letterboxed photo, which ends above the panel', PHONE, rect(0, 275.75, 390, 568.25), rect(60, 684, 374, 828), 16, { left: 16, bottom: 291.75, maxWidth: 358 }],
    ['above the panel when no room is left beside it', PHONE, rect(0, 162, 390, 682), rect(60, 660, 374, 828), 16, { left: 16, bottom: 200, maxWidth: 358 }],
    ['in the frame when the photo is too narrow for it', TV, rect(900, 0, 1020, 1080), null, 32, { left: 32, bottom: 32, maxWidth: 1856 }],
    ['without a panel', PHONE, rect(0, 162, 390, 682), null, 16, { left: 16, bottom: 178, maxWidth: 358 }],
  ])('%s', (_, frame, picture, corner, inset, expected) => {
    expect(place(frame, picture, corner, inset)).toEqual(expected);
  });

  it('never overlaps the panel, whatever the picture', () => {
    const corner = rect(60, 684, 374, 828);
    for (let w = 100; w <= 4000; w += 150) {
      for (let h = 100; h <= 4000; h += 150) {
        const { left, bottom, maxWidth } = place(PHONE, fitBox(PHONE, w, h), corner, 16);
        const captionBottom = PHONE.bottom - bottom;
        const clear = left + maxWidth <= corner.left || captionBottom <= corner.top;
        expect(clear, `${w}x${h}`).toBe(true);
        expect(left).toBeGreaterThanOrEqual(16);
        expect(left + maxWidth).toBeLessThanOrEqual(374);
      }
    }
  });
});
