// Keeping the screen on: the Screen Wake Lock where the browser offers it
// (secure contexts only), else a muted, looping, invisible video, which
// phones treat as something being watched. Failures are quiet: the page
// works as before, only the screen may dim.

// A screen wake lock wanted between hold() and release(). The browser drops
// it whenever the page is hidden; it is asked for again once the page is
// visible.
export function createScreenLock() {
  let want = false;
  let lock = null;
  let asking = false;
  const take = () => {
    if (!want || lock || asking || document.visibilityState !== 'visible' || !navigator.wakeLock) return;
    asking = true;
    navigator.wakeLock.request('screen').then(
      (l) => {
        asking = false;
        if (!want) {
          l.release().catch(() => {});
          return;
        }
        lock = l;
        l.addEventListener('release', () => {
          if (lock === l) lock = null;
        });
      },
      () => {
        asking = false;
      },
    );
  };
  return {
    start() {
      if (!want) document.addEventListener('visibilitychange', take);
      want = true;
      take();
    },
    stop() {
      document.removeEventListener('visibilitychange', take);
      want = false;
      lock?.release().catch(() => {});
      lock = null;
    },
  };
}

// The guest screen's keeper: the wake lock in a secure context, else the
// video at `videoUrl`. start() is called from the tap that picks files too,
// since some phones play a video only from a tap; both calls may repeat.
export function createKeepAwake(videoUrl) {
  if (window.isSecureContext && navigator.wakeLock) return createScreenLock();
  let video = null;
  return {
    start() {
      if (!video) {
        video = document.createElement('video');
        video.className = 'keep-awake';
        video.muted = true;
        video.loop = true;
        video.playsInline = true;
        video.setAttribute('playsinline', '');
        video.setAttribute('aria-hidden', 'true');
        video.src = videoUrl;
        document.body.append(video);
      }
      video.play()?.catch(() => {});
    },
    stop() {
      video?.pause();
    },
  };
}
