import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

import { fetchStats } from '../api.js';
import { LoginForm } from '../admin/AdminPage.jsx';
import { QrCode } from '../admin/QrCode.jsx';
import { guestAddress, storedAddress } from '../guest_address.js';
import { createScreenLock } from '../keep_awake.js';
import { followFeed } from './feed.js';
import { captionPlace, fitBox } from './layout.js';
import { createPlayer } from './player.js';
import { createPlaylist } from './playlist.js';

const PHOTO_SECONDS = 7;
const IDLE_MS = 3000;
const STATS_MS = 60_000;
const RECHECK_MS = 5000;
export const INVITE_FA = 'برای اشتراک عکس‌هایتان اسکن کنید';
export const INVITE_EN = 'Scan to share your photos';

// How long a photo stays: ?interval= in seconds, else PHOTO_SECONDS.
export function photoMs(search) {
  const seconds = Number(new URLSearchParams(search).get('interval'));
  return (Number.isFinite(seconds) && seconds >= 1 ? Math.min(seconds, 3600) : PHOTO_SECONDS) * 1000;
}

// The live slideshow at "/slideshow", for a TV or projector: the guests'
// photos and videos as they arrive, for the signed-in host.
export function SlideshowPage() {
  // "checking", "login" or "show"
  const [phase, setPhase] = useState('checking');
  const [stats, setStats] = useState(null);
  // Once the show has started it stays on screen; a lost session (the
  // server restarted) puts a sign-in panel over it, and each sign-in counts
  // here so that the show follows the feed again.
  const [started, setStarted] = useState(false);
  const [session, setSession] = useState(0);

  useEffect(() => {
    if (phase !== 'checking') return undefined;
    let live = true;
    let timer;
    const check = async () => {
      const res = await fetchStats();
      if (!live) return;
      if (res?.status === 401) setPhase('login');
      else if (res?.ok && res.body && typeof res.body === 'object') {
        setStats(res.body);
        setStarted(true);
        setPhase('show');
      } else timer = setTimeout(check, RECHECK_MS); // the server is out of reach
    };
    check();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [phase]);

  function signedIn() {
    setSession((n) => n + 1);
    setPhase('checking');
  }

  return (
    <div class="screen slideshow-screen" dir="ltr" lang="en">
      {started && <Show session={session} stats={stats} onStats={setStats} onAuthLost={() => setPhase('login')} />}
      {phase === 'login' && !started && <LoginForm onSignedIn={signedIn} />}
      {phase === 'login' && started && (
        <div class="slide-signin">
          <p>Signed out (the server restarted). Sign in to show new photos again.</p>
          <LoginForm onSignedIn={signedIn} />
        </div>
      )}
    </div>
  );
}

function Show({ session, stats, onStats, onAuthLost }) {
  const stage = useRef(null);
  const parts = useRef(null); // { playlist, player }
  const [paged, setPaged] = useState(false); // the feed's first page is in
  const [shown, setShown] = useState(null); // { item, el }: what is on screen
  const [count, setCount] = useState(0);
  const [idle, setIdle] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const idleTimer = useRef(0);
  const frame = useRef(null);
  const caption = useRef(null);
  const corner = useRef(null);

  // The player outlives lost sessions: what it holds keeps cycling.
  useEffect(() => {
    const playlist = createPlaylist();
    const player = createPlayer({
      stage: stage.current,
      playlist,
      photoMs: photoMs(location.search),
      onShow: (item, el) => setShown(item ? { item, el } : null),
      onAuthLost,
    });
    parts.current = { playlist, player };
    // The screen stays on while the show runs (the host's own browser on
    // this PC is a secure context), again after the page was hidden.
    const lock = createScreenLock();
    lock.start();
    return () => {
      lock.stop();
      player.stop();
    };
  }, []);

  // The feed and the statistics, anew for each session.
  useEffect(() => {
    const { playlist, player } = parts.current;
    // A new session goes on from where the last one stopped, so that files
    // hidden in between are dropped.
    const stop = followFeed({
      cursor: parts.current.cursor,
      onPage: ({ items, hidden, next, backlog }) => {
        parts.current.cursor = next;
        playlist.drop(hidden);
        player.drop(hidden);
        // What was there when the show opened joins the shuffled rounds;
        // only what arrives later jumps the queue.
        playlist.add(items, { backlog });
        setCount(playlist.size);
        setPaged(true);
        player.nudge();
      },
      onAuthLost,
    });
    const statsTimer = setInterval(async () => {
      const res = await fetchStats();
      if (res?.status === 401) onAuthLost();
      else if (res?.ok && res.body && typeof res.body === 'object') onStats(res.body);
    }, STATS_MS);
    return () => {
      stop();
      clearInterval(statsTimer);
    };
  }, [session]);

  // The cursor and the button go after a while without mouse movement.
  function active() {
    setIdle(false);
    clearTimeout(idleTimer.current);
    idleTimer.current = setTimeout(() => setIdle(true), IDLE_MS);
  }
  useEffect(() => {
    active();
    const changed = () => setFullscreen(Boolean(document.fullscreenElement));
    document.addEventListener('fullscreenchange', changed);
    return () => {
      clearTimeout(idleTimer.current);
      document.removeEventListener('fullscreenchange', changed);
    };
  }, []);

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen?.().catch(() => {});
    else document.documentElement.requestFullscreen?.().catch(() => {});
  }

  const { url } = guestAddress(stats, storedAddress());
  const empty = paged && !shown && count === 0;
  const withCorner = paged && !empty && Boolean(url);
  // The caption goes where the picture on screen and the QR panel leave
  // room; anew when either changes.
  useLayoutEffect(() => {
    if (!shown) return undefined;
    const place = () => placeCaption(frame.current, shown.el, caption.current, corner.current);
    place();
    addEventListener('resize', place);
    // The panel's size changes as its fonts arrive.
    const watch = typeof ResizeObserver === 'function' && corner.current ? new ResizeObserver(place) : null;
    watch?.observe(corner.current);
    return () => {
      removeEventListener('resize', place);
      watch?.disconnect();
    };
  }, [shown, withCorner]);

  return (
    <div ref={frame} class={idle ? 'slideshow is-idle' : 'slideshow'} data-items={count} onMouseMove={active}>
      <div class="slide-stage" ref={stage} />
      {empty && (
        <div class="slide-empty">
          {url && (
            <div class="slide-qr-box">
              <QrCode text={url} size={360} label={url} />
            </div>
          )}
          <Invitation />
          <p class="slide-url">{url}</p>
        </div>
      )}
      {shown && (
        <p ref={caption} class="slide-caption" dir="auto">
          <span class="slide-caption-text">{shown.item.guestName}</span>
        </p>
      )}
      {withCorner && (
        <aside ref={corner} class="slide-corner">
          <div class="slide-qr-box">
            <QrCode text={url} size={150} label={url} />
          </div>
          <Invitation />
        </aside>
      )}
      <button type="button" class="btn btn-secondary slide-fullscreen" onClick={toggleFullscreen}>
        {fullscreen ? 'Exit full screen' : 'Full screen'}
      </button>
    </div>
  );
}

const box = (el) => {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
};

// Puts the caption over the lower left corner of the picture `el` shows,
// clear of the QR panel.
function placeCaption(frameEl, el, captionEl, cornerEl) {
  if (!frameEl || !captionEl) return;
  const frame = box(frameEl);
  // As the style sheet's narrow layout.
  const narrow = frame.right - frame.left <= 600 || frame.bottom - frame.top <= 500;
  const picture =
    el instanceof HTMLVideoElement ? fitBox(frame, el.videoWidth, el.videoHeight) : fitBox(frame, el?.naturalWidth, el?.naturalHeight);
  const place = captionPlace({
    frame,
    picture,
    corner: cornerEl ? box(cornerEl) : null,
    inset: narrow ? 16 : 32,
    gap: 16,
    minWidth: 240,
  });
  captionEl.style.left = `${place.left}px`;
  captionEl.style.bottom = `${place.bottom}px`;
  captionEl.style.maxWidth = `${place.maxWidth}px`;
}

function Invitation() {
  return (
    <div class="slide-invite">
      <p dir="rtl" lang="fa">
        {INVITE_FA}
      </p>
      <p>{INVITE_EN}</p>
    </div>
  );
}
