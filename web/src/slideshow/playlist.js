// The slideshow's order. Everything known cycles in a shuffled order,
// shuffled anew for each round. What was there when the show opened (the
// backlog) joins the rounds; files that arrive later go up next, before the
// rest of the round, the newest first. Only photos and videos are taken.

export const isShowable = (item) => typeof item?.mime === 'string' && /^(image|video)\//.test(item.mime);

// `random` gives numbers in [0, 1), as Math.random.
export function createPlaylist(random = Math.random) {
  const known = new Map(); // id -> item, in arrival order
  let fresh = []; // ids not shown yet
  let round = []; // ids left in this round
  let last = null;

  function shuffle(ids) {
    for (let i = ids.length - 1; i > 0; i--) {
      const j = Math.floor(random() * (i + 1));
      [ids[i], ids[j]] = [ids[j], ids[i]];
    }
    // A round does not open with what was just on screen.
    if (ids.length > 1 && ids[0] === last) [ids[0], ids[ids.length - 1]] = [ids[ids.length - 1], ids[0]];
    return ids;
  }

  return {
    get size() {
      return known.size;
    },

    // `items` in arrival order. New items go up next, the last first, or,
    // when they are `backlog`, join the rounds: this one at some place after
    // its next item, when one is running. Those already known are left where
    // they are.
    add(items, { backlog = false } = {}) {
      const arrived = [];
      for (const item of items) {
        if (!isShowable(item) || known.has(item.id)) continue;
        known.set(item.id, item);
        if (!backlog) arrived.unshift(item.id);
        else if (round.length > 0) round.splice(1 + Math.floor(random() * round.length), 0, item.id);
      }
      fresh = [...arrived, ...fresh];
    },

    drop(ids) {
      const gone = new Set(ids);
      for (const id of gone) known.delete(id);
      fresh = fresh.filter((id) => !gone.has(id));
      round = round.filter((id) => !gone.has(id));
    },

    // What `next` will give, without taking it; null while nothing is known.
    peek() {
      if (fresh.length > 0) return known.get(fresh[0]);
      if (round.length === 0) round = shuffle([...known.keys()]);
      return round.length > 0 ? known.get(round[0]) : null;
    },

    next() {
      const item = this.peek();
      if (!item) return null;
      if (fresh[0] === item.id) fresh.shift();
      else round.shift();
      last = item.id;
      return item;
    },
  };
}
