import { useState } from 'preact/hooks';

import { downloadPath } from '../api.js';
import { formatBytes } from '../format.js';
import { Gallery, StatusBadge } from './Gallery.jsx';

export const VIEW_KEY = 'quenara_admin_file_view';
const VIEWS = [
  ['list', 'List'],
  ['gallery', 'Gallery'],
];

function storedView() {
  try {
    const view = localStorage.getItem(VIEW_KEY);
    return VIEWS.some(([v]) => v === view) ? view : null;
  } catch {
    return null;
  }
}

function rememberView(view) {
  try {
    localStorage.setItem(VIEW_KEY, view);
  } catch {
    // The choice holds for this visit all the same.
  }
}

const time = (f) => {
  const t = Date.parse(f.createdAt);
  return Number.isNaN(t) ? 0 : t;
};

// Newest first; files of the same moment keep the server's order.
export const newestFirst = (files) => [...files].sort((a, b) => time(b) - time(a));
const likesOf = (f) => (Number.isInteger(f.likes) ? f.likes : 0);
// Most likes first, then newest first.
export const mostLiked = (files) => newestFirst(files).sort((a, b) => likesOf(b) - likesOf(a));

export const SORTS = [
  ['newest', 'Newest', newestFirst],
  ['liked', 'Most liked', mostLiked],
];

// The order of the files, for as long as the page is open.
export function SortSwitch({ sort, onSort }) {
  return (
    <div class="sort-switch" role="group" aria-label="Order">
      {SORTS.map(([s, label]) => (
        <button key={s} type="button" class="view-button" aria-pressed={sort === s} onClick={() => onSort(s)}>
          {label}
        </button>
      ))}
    </div>
  );
}

export const sortBy = (sort, files) => (SORTS.find(([s]) => s === sort) ?? SORTS[0])[2](files);

// A guest's files as a table or as a gallery of previews, with the switch
// between the two. The host's choice is kept in this browser; until there
// is one, a guest without a single preview gets the table. `files` is null
// until the list has arrived; `onChanged` asks for it again.
export function GuestFiles({ files, onChanged }) {
  const [chosen, setChosen] = useState(storedView);
  const [sort, setSort] = useState('newest');
  if (!files) return null;
  const sorted = sortBy(sort, files);
  const view = chosen ?? (files.some((f) => f.hasPreview) ? 'gallery' : 'list');
  function choose(next) {
    rememberView(next);
    setChosen(next);
  }
  return (
    <>
      <div class="view-switch" role="group" aria-label="View">
        {VIEWS.map(([v, label]) => (
          <button key={v} type="button" class="view-button" aria-pressed={view === v} onClick={() => choose(v)}>
            {label}
          </button>
        ))}
      </div>{' '}
      <SortSwitch sort={sort} onSort={setSort} />
      {view === 'list' ? <FileTable files={sorted} /> : <Gallery files={sorted} onChanged={onChanged} />}
    </>
  );
}

export function FileTable({ files }) {
  return (
    <div class="table-wrap">
      <table class="data-table file-table">
        <thead>
          <tr>
            <th>Filename</th>
            <th>Size</th>
            <th>Status</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {files.length === 0 && (
            <tr>
              <td colSpan={4} class="empty-cell">
                No files yet
              </td>
            </tr>
          )}
          {files.map((f) => (
            <tr key={f.id}>
              <td>
                <span class="file-cell-name" title={f.originalFilename}>
                  {f.originalFilename}
                </span>
              </td>
              <td>{formatBytes(f.status === 'uploading' ? f.bytesReceived : f.size)}</td>
              <td>
                <StatusBadge status={f.status} bytesReceived={f.bytesReceived} />
              </td>
              <td>{f.status === 'completed' && <a href={downloadPath(f.id)}>Download</a>}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
