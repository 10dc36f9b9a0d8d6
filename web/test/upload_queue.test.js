import 'fake-indexeddb/auto';

import { afterEach, describe, expect, it, vi } from 'vitest';

import { createUploadQueue, isStorageFull, mediaTypeOf } from '../src/guest/upload_queue.js';

describe('mediaTypeOf', () => {
  it.each([
    ['IMG_1.jpg', 'image/jpeg', 'image/jpeg'],
    ['clip.mp4', 'video/mp4; codecs="avc1"', 'video/mp4'],
    ['IMG_2.JPEG', '', 'image/jpeg'],
    ['VID_3.3gp', '', 'video/3gpp'],
    ['clip.webm', '', 'video/webm'],
    ['clip.m4v', '', 'video/x-m4v'],
    ['photo.avif', '', 'image/avif'],
    ['notes', '', 'application/octet-stream'],
    ['archive.zip', '', 'application/octet-stream'],
  ])('%s reported as "%s" → %s', (name, type, expected) => {
    expect(mediaTypeOf(new File(['x'], name, { type }))).toBe(expected);
  });
});

describe('upload queue', () => {
  let queue;
  afterEach(() => queue?.destroy());

  it('is the guest’s own queue with the tus settings the server expects', () => {
    queue = createUploadQueue('tok-1');
    expect(queue.uppy.getID()).toBe('quenara-tok-1');
    expect(queue.uppy.opts.autoProceed).toBe(true);
    const tus = queue.uppy.getPlugin('Tus');
    expect(tus.opts).toMatchObject({
      endpoint: '/api/uploads/',
      limit: 20,
      retryDelays: [0, 1000, 3000, 5000, 10000],
      removeFingerprintOnSuccess: true,
      allowedMetaFields: ['guestToken', 'filename'],
    });
    expect(tus.opts.chunkSize).toBeUndefined();
    expect(queue.uppy.getPlugin('GoldenRetriever').opts.serviceWorker).toBe(false);
  });

  it('adds photos and videos once each, with the two metadata keys', () => {
    queue = createUploadQueue('tok-2');
    const photo = new File(['jpeg bytes'], 'IMG_0001.jpeg', { type: '', lastModified: 1 });
    const added = queue.add(photo);
    expect(added.restored).toBe(false);
    expect(added.file.type).toBe('image/jpeg');
    expect(added.file.meta).toMatchObject({ guestToken: 'tok-2', filename: 'IMG_0001.jpeg' });
    // The same photo picked again, and a document, are dropped.
    expect(queue.add(new File(['jpeg bytes'], 'IMG_0001.jpeg', { type: '', lastModified: 1 }))).toBeNull();
    expect(queue.add(new File(['%PDF'], 'menu.pdf', { type: 'application/pdf' }))).toBeNull();
    expect(queue.add(new File(['mp4'], 'clip.mp4', { type: 'video/mp4' }))).not.toBeNull();
    expect(queue.uppy.getFiles()).toHaveLength(2);
  });
});

describe('resuming after a lost network', () => {
  let queue;
  afterEach(() => queue?.destroy());

  it('starts again the failed uploads it has contents for, but not those refused for want of room', () => {
    queue = createUploadQueue('tok-3');
    const { uppy } = queue;
    const id = (name) => queue.add(new File([name], name, { type: 'image/jpeg' })).file.id;
    const [failed, full, running, ghost, retried] = ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg', 'e.jpg'].map(id);
    const retry = vi.spyOn(uppy, 'retryUpload').mockResolvedValue(undefined);
    uppy.setFileState(failed, { error: 'network' });
    uppy.setFileState(full, { error: 'response code: 507' });
    uppy.emit('upload-error', uppy.getFile(full), { storageFull: true });
    uppy.setFileState(ghost, { error: 'waiting to be picked again', isGhost: true, data: null });
    uppy.setFileState(retried, { error: 'response code: 507' });
    uppy.emit('upload-error', uppy.getFile(retried), { storageFull: true });
    expect(running).toBeTruthy();

    expect(queue.resume()).toEqual([failed]);
    expect(retry.mock.calls).toEqual([[failed]]);
    expect(queue.ghosts()).toEqual(['d.jpg']);

    // The guest's own retry of a refused upload makes it an ordinary one.
    queue.retry(retried);
    uppy.setFileState(retried, { error: 'network' });
    expect(queue.resume().sort()).toEqual([failed, retried].sort());
  });
});

describe('isStorageFull', () => {
  const response = (status) => ({ getStatus: () => status });
  it.each([
    [{ originalResponse: response(507) }, true],
    // Read after the uploader aborted its request: only the message tells.
    [{ originalResponse: response(0), message: 'tus: unexpected response while creating upload, originated from request (method: POST, url: /api/uploads/, response code: 507, response text: ERR_INSUFFICIENT_STORAGE)' }, true],
    [{ storageFull: true }, true],
    [{ originalResponse: response(500), message: 'response code: 500' }, false],
    [{ message: 'response code: 5070' }, false],
    [undefined, false],
  ])('%j → %s', (error, expected) => {
    expect(isStorageFull(error)).toBe(expected);
  });
});
