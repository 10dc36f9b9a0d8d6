import { useState } from 'preact/hooks';

import { approveFile } from '../api.js';
import { Gallery } from './Gallery.jsx';
import { SortSwitch, sortBy } from './GuestFiles.jsx';

// At most this many approvals on their way at once.
const APPROVALS_AT_ONCE = 4;

// What waits for the host's approval, from the server's answer { items,
// count }: the files not hidden (hiding wins over approval), and how many
// there are in all.
export function pendingOf(reply) {
  if (!reply || !Array.isArray(reply.items)) return null;
  const items = reply.items.filter((f) => !f.hidden);
  const count = Number.isInteger(reply.count) ? reply.count : reply.items.length;
  return { items, count: Math.max(items.length, count - (reply.items.length - items.length)) };
}

// Approves every file of `files`, a few at a time.
export async function approveAll(files, approve = approveFile) {
  const todo = [...files];
  const worker = async () => {
    while (todo.length > 0) await approve(todo.shift().id);
  };
  await Promise.all(Array.from({ length: Math.min(APPROVALS_AT_ONCE, todo.length) }, worker));
}

// The files of every guest that wait for the host's approval, with an
// answer for each and one for all that are shown.
export function PendingFiles({ pending, onChanged }) {
  const [sort, setSort] = useState('newest');
  const [busy, setBusy] = useState(false);
  if (!pending) return null;
  const shown = sortBy(sort, pending.items);
  async function approveShown() {
    setBusy(true);
    await approveAll(shown);
    setBusy(false);
    onChanged();
  }
  if (shown.length === 0) return <p class="muted">Nothing is waiting for approval</p>;
  return (
    <>
      <div class="pending-bar">
        <SortSwitch sort={sort} onSort={setSort} />
        <button type="button" class="btn btn-primary" disabled={busy} onClick={approveShown}>
          Approve all shown
        </button>
      </div>
      {pending.count > shown.length && (
        <p class="muted">{`The first ${shown.length} of ${pending.count} are shown.`}</p>
      )}
      <Gallery files={shown} pending onChanged={onChanged} />
    </>
  );
}
