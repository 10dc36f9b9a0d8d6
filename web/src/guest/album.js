// The guest's album: its pages as they arrive, the guest's likes, and the
// album's state as the host's setting makes it. Pure; the screen drives it.

export const ALBUM_LIMIT = 60;

const MODES = ['own', 'all'];

// status: "unknown" until the server has answered, then "on", "off" (the
// host switched the album off) or "failed" (no answer yet that says which).
// `gen` names the last fresh start, so that a page asked for before it is
// dropped; `asking` is the cursor of the page on its way (null: from the
// start), undefined when none is.
export const initialAlbum = {
  status: 'unknown',
  mode: null,
  items: [],
  next: null,
  done: false,
  gen: 0,
  asking: undefined,
};

const isItem = (item) =>
  item !== null && typeof item === 'object' && typeof item.id === 'string' && (item.kind === 'photo' || item.kind === 'video');

export function albumReducer(state, action) {
  switch (action.type) {
    // A page is asked for: from the start (`after` null, a fresh start
    // numbered `gen`) or after the cursor `after`.
    case 'ask':
      return action.after === null ? { ...state, gen: action.gen, asking: null } : { ...state, asking: action.after };

    case 'page': {
      if (action.gen !== state.gen) return state;
      const body = action.body ?? {};
      const page = Array.isArray(body.items) ? body.items.filter(isItem) : [];
      const fresh = action.after === null;
      const known = new Set(fresh ? [] : state.items.map((i) => i.id));
      const items = fresh ? [] : [...state.items];
      for (const item of page) {
        if (known.has(item.id)) continue;
        known.add(item.id);
        items.push(item);
      }
      const next = body.next === undefined || body.next === null || body.next === '' ? null : String(body.next);
      return {
        ...state,
        status: 'on',
        mode: MODES.includes(body.album) ? body.album : state.mode,
        items,
        next,
        // A page that does not come full is the last, whatever the cursor.
        done: next === null || page.length < (action.limit ?? ALBUM_LIMIT),
        asking: undefined,
      };
    }

    // The album is off: nothing of it is kept.
    case 'off':
      return { ...initialAlbum, status: 'off', gen: state.gen };

    case 'failed':
      if (action.gen !== state.gen) return state;
      return { ...state, status: state.status === 'unknown' ? 'failed' : state.status, asking: undefined };

    // The guest's heart, shown at once; a refused one is undone by the
    // opposite action.
    case 'like':
      return {
        ...state,
        items: state.items.map((item) =>
          item.id !== action.id || Boolean(item.likedByMe) === action.liked
            ? item
            : { ...item, likedByMe: action.liked, likes: Math.max(0, (item.likes ?? 0) + (action.liked ? 1 : -1)) },
        ),
      };

    default:
      return state;
  }
}

// The cursor of the next page to ask for when the guest scrolls on: null
// for the first, undefined when there is nothing to ask (every page is in,
// or a page is on its way).
export function nextPageCursor(state) {
  if (state.asking !== undefined) return undefined;
  if (state.status !== 'on') return null;
  return state.done ? undefined : state.next;
}

// The album's title and the line under it, and what its empty state says.
export function albumTexts(mode) {
  if (mode === 'own') {
    return {
      title: 'آلبوم شما',
      line: 'فقط عکس‌ها و ویدیوهایی که خودتان فرستاده‌اید، اینجا دیده می‌شوند.',
      empty: 'هنوز عکس یا ویدیویی در آلبوم شما نیست.',
      emptyLine: 'عکس‌ها و ویدیوهایی که می‌فرستید، پس از رسیدن به سرور اینجا نمایش داده می‌شوند.',
    };
  }
  return {
    title: mode === 'all' ? 'آلبوم مراسم' : 'آلبوم',
    line: mode === 'all' ? 'عکس‌ها و ویدیوهای همهٔ مهمانان' : '',
    empty: 'هنوز عکس یا ویدیویی در آلبوم نیست.',
    emptyLine: 'عکس‌ها و ویدیوهایی که شما و دیگر مهمانان می‌فرستید، پس از رسیدن به سرور اینجا نمایش داده می‌شوند.',
  };
}
