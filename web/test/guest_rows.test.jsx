import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { FileRow, STORAGE_FULL, WAITING_FOR_NETWORK } from '../src/guest/GuestPage.jsx';
import { FULL_RETRY_MS, newRow, onFailure, onProgress, onRetry, onSuccess } from '../src/guest/rows.js';
import { dropRoot, freshRoot } from './mount.js';

describe("a guest's failed upload", () => {
  let root;
  beforeEach(() => {
    vi.useFakeTimers({ now: new Date('2026-05-01T12:00:00Z') });
    root = freshRoot();
  });
  afterEach(() => {
    dropRoot(root);
    vi.useRealTimers();
  });

  const draw = (row, retry = () => {}) => act(() => render(<FileRow row={row} onRetry={retry} />, root));
  const retryButton = () => [...root.querySelectorAll('button')].find((b) => b.textContent === 'تلاش مجدد') ?? null;
  const failedRow = (full) => onFailure([newRow({ id: 'f1', size: 2048 }, 'IMG_1.jpg')], 'f1', 'refused', full)[0];

  it('refused for want of room: shows the failure at once and offers a retry only after a minute', () => {
    const retry = vi.fn();
    const row = failedRow(true);
    draw(row, retry);
    expect(root.querySelector('[role=alert]').textContent).toBe(STORAGE_FULL);
    expect(root.querySelector('.file-failed').getAttribute('aria-label')).toBe('ناموفق');
    expect(retryButton()).toBeNull();

    act(() => vi.advanceTimersByTime(FULL_RETRY_MS - 1000));
    expect(retryButton()).toBeNull();
    act(() => vi.advanceTimersByTime(1000));
    expect(retryButton()).not.toBeNull();
    act(() => retryButton().click());
    expect(retry).toHaveBeenCalledWith('f1');

    // The retry starts over; a second refusal waits its own minute.
    const again = onFailure(onRetry([row], 'f1'), 'f1', 'refused', true)[0];
    draw(again, retry);
    expect(retryButton()).toBeNull();
    act(() => vi.advanceTimersByTime(FULL_RETRY_MS));
    expect(retryButton()).not.toBeNull();
  });

  it('failed otherwise: offers a retry at once', () => {
    draw(failedRow(false));
    expect(retryButton()).not.toBeNull();
    expect(root.querySelector('[role=alert]')).toBeNull();
    expect(root.querySelector('.file-meta').textContent).toBe('2 KB · ناموفق');
  });
});

describe('a guest row while the browser is offline', () => {
  let root;
  beforeEach(() => {
    root = freshRoot();
  });
  afterEach(() => dropRoot(root));

  const rows = [newRow({ id: 'f1', size: 2048 }, 'IMG_1.jpg')];
  // [row, offline] → [meta text, retry button shown, progress bar shown]
  it.each([
    ['uploading', onProgress(rows, 'f1', 512, 2048)[0], [`2 KB · ${WAITING_FOR_NETWORK}`, false, true]],
    ['failed', onFailure(rows, 'f1', 'network')[0], [`2 KB · ${WAITING_FOR_NETWORK}`, false, true]],
    ['waiting', rows[0], [`2 KB · ${WAITING_FOR_NETWORK}`, false, true]],
    ['done', onSuccess(rows, 'f1')[0], ['2 KB · تمام شد', false, false]],
    ['refused for want of room', onFailure(rows, 'f1', 'refused', true)[0], ['2 KB', false, false]],
  ])('%s', (_, row, expected) => {
    act(() => render(<FileRow row={row} onRetry={() => {}} offline />, root));
    expect([
      root.querySelector('.file-meta').textContent,
      root.querySelector('button') !== null,
      root.querySelector('[role=progressbar]') !== null,
    ]).toEqual(expected);
  });
});
