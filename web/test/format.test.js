import { describe, expect, it } from 'vitest';

import { diskPercent, formatBytes } from '../src/format.js';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024 KB'], // rounding never moves up a unit
    [1048576, '1 MB'],
    [3 * 1048576, '3 MB'],
    [1073741824, '1 GB'],
    [1024 ** 4, '1 TB'],
    [1024 ** 5, '1024 TB'],
    [undefined, '0 B'],
  ])('%s bytes → %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('diskPercent', () => {
  it('rounds the used share and is 0 without a known total', () => {
    expect(diskPercent({ diskTotalBytes: 1000, diskFreeBytes: 333 })).toBe(67);
    expect(diskPercent({ diskTotalBytes: 0, diskFreeBytes: 0 })).toBe(0);
    expect(diskPercent(null)).toBe(0);
  });
});
