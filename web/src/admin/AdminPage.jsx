import { useEffect, useRef, useState } from 'preact/hooks';

import { downloadPath, fetchGuestFiles, fetchGuests, fetchStats, login, logout } from '../api.js';
import { diskPercent, formatBytes } from '../format.js';
import { QrCode } from './QrCode.jsx';

const REFRESH_MS = 10_000;

// The admin screen at "/admin": English, left to right. Nothing of it is
// kept in the browser; the session is the server's cookie.
export function AdminPage() {
  const [signedIn, setSignedIn] = useState(false);
  const [stats, setStats] = useState(null);
  const [guests, setGuests] = useState([]);
  const [selected, setSelected] = useState(null);
  // The last file list reply, with the guest it belongs to.
  const [files, setFiles] = useState({ guestId: null, list: [] });
  // Counts sign-outs, so that replies to calls made before one are dropped.
  const session = useRef(0);

  function signOut() {
    session.current += 1;
    setSignedIn(false);
  }

  async function loadStats() {
    const at = session.current;
    const res = await fetchStats();
    if (!res || at !== session.current) return;
    if (res.status === 401) signOut();
    else if (res.ok && res.body && typeof res.body === 'object') setStats(res.body);
  }

  async function loadGuests() {
    const at = session.current;
    const res = await fetchGuests();
    if (res?.ok && Array.isArray(res.body) && at === session.current) setGuests(res.body);
  }

  async function loadFiles(guestId) {
    const at = session.current;
    const res = await fetchGuestFiles(guestId);
    if (res?.ok && Array.isArray(res.body) && at === session.current) setFiles({ guestId, list: res.body });
  }

  // Opening: a valid session cookie skips the login form.
  useEffect(() => {
    const at = session.current;
    fetchStats().then((res) => {
      if (res?.ok && res.body && typeof res.body === 'object' && at === session.current) {
        setStats(res.body);
        setSignedIn(true);
      }
    });
  }, []);

  // While signed in: everything at once, then every 10 seconds; a new
  // selection starts the timer over.
  const selectedId = selected?.id;
  useEffect(() => {
    if (!signedIn) return undefined;
    loadStats();
    loadGuests();
    const timer = setInterval(() => {
      loadStats();
      loadGuests();
      if (selectedId !== undefined) loadFiles(selectedId);
    }, REFRESH_MS);
    return () => clearInterval(timer);
  }, [signedIn, selectedId]);

  function select(guest) {
    setSelected(guest);
    loadFiles(guest.id);
  }

  async function signOutByUser() {
    const res = await logout();
    if (!res) return; // the server cannot be reached: nothing changes
    signOut();
    setStats(null);
    setGuests([]);
    setSelected(null);
    setFiles({ guestId: null, list: [] });
  }

  return (
    <div class="screen admin-screen" dir="ltr" lang="en">
      {signedIn ? (
        <Dashboard
          stats={stats}
          guests={guests}
          selected={selected}
          files={selected && files.guestId === selected.id ? files.list : null}
          onSelect={select}
          onLogout={signOutByUser}
        />
      ) : (
        <LoginForm onSignedIn={() => setSignedIn(true)} />
      )}
    </div>
  );
}

function LoginForm({ onSignedIn }) {
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');
  const field = useRef(null);

  useEffect(() => {
    field.current?.focus();
  }, []);

  async function submit(event) {
    event.preventDefault();
    setError('');
    const res = await login(password);
    if (!res) return; // no connection: nothing to show
    if (!res.ok) {
      setError('Invalid password');
      return;
    }
    setPassword('');
    onSignedIn();
  }

  return (
    <div class="login-wrap">
      <form class="card login-card" onSubmit={submit}>
        <h1 class="login-title">Organizer Login</h1>
        <p class="muted">Enter the admin password to manage uploads.</p>
        {error && (
          <p class="error-text" role="alert">
            {error}
          </p>
        )}
        <input
          ref={field}
          class="text-field"
          type="password"
          name="password"
          placeholder="Password"
          autocomplete="current-password"
          value={password}
          onInput={(e) => setPassword(e.currentTarget.value)}
        />
        <button type="submit" class="btn btn-primary btn-block">
          Sign in
        </button>
      </form>
    </div>
  );
}

function Dashboard({ stats, guests, selected, files, onSelect, onLogout }) {
  const percent = diskPercent(stats);
  return (
    <main class="column column-admin">
      <header class="admin-header">
        <h1 class="admin-title">Quenara Upload Admin</h1>
        <button type="button" class="btn btn-secondary" onClick={onLogout}>
          Log out
        </button>
      </header>

      {stats && (
        <section class="stat-grid" aria-label="Totals">
          <Stat value={stats.totalGuests} label="Guests" />
          <Stat value={stats.totalFiles} label="Files" />
          <Stat value={formatBytes(stats.totalBytes)} label="Uploaded" />
          <Stat value={stats.activeUploads} label="Active uploads" />
        </section>
      )}

      {stats && (
        <section class="card disk-card">
          <div class="disk-head">
            <span class="disk-label">Disk usage</span>
            <span class="disk-figures">
              {formatBytes(stats.diskFreeBytes)}
              {' free of '}
              {formatBytes(stats.diskTotalBytes)}
            </span>
          </div>
          <div class="progress" role="progressbar" aria-label="Disk usage" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
            <div class="progress-fill" style={{ width: `${percent}%` }} />
          </div>
        </section>
      )}

      {stats?.guestUrl && (
        <section class="card qr-card">
          <h2 class="card-title">Guest QR Code</h2>
          <p class="muted">Display this at the venue so guests can scan and upload.</p>
          <div class="qr-box">
            <QrCode text={stats.guestUrl} size={180} label={stats.guestUrl} />
          </div>
          <p class="guest-url">{stats.guestUrl}</p>
        </section>
      )}

      <div class="panels">
        <section class="card panel">
          <h2 class="card-title">Guests</h2>
          <GuestTable guests={guests} selectedId={selected?.id} onSelect={onSelect} />
        </section>
        <section class="card panel">
          <h2 class="card-title">{selected ? `${selected.displayName}'s files` : 'Files'}</h2>
          {selected ? <FileTable files={files} /> : <p class="muted">Select a guest to view files</p>}
        </section>
      </div>
    </main>
  );
}

function Stat({ value, label }) {
  return (
    <div class="card stat-card">
      <div class="stat-value">{value}</div>
      <div class="stat-label">{label}</div>
    </div>
  );
}

function GuestTable({ guests, selectedId, onSelect }) {
  return (
    <div class="table-wrap">
      <table class="data-table guest-table">
        <thead>
          <tr>
            <th>Name</th>
            <th>Folder</th>
            <th>Files</th>
            <th>Size</th>
          </tr>
        </thead>
        <tbody>
          {guests.length === 0 ? (
            <tr>
              <td colSpan={4} class="empty-cell">
                No guests yet
              </td>
            </tr>
          ) : (
            guests.map((g) => (
              <tr
                key={g.id}
                class={g.id === selectedId ? 'guest-row selected' : 'guest-row'}
                tabIndex={0}
                aria-selected={g.id === selectedId}
                onClick={() => onSelect(g)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' || e.key === ' ') {
                    e.preventDefault();
                    onSelect(g);
                  }
                }}
              >
                <td>{g.displayName}</td>
                <td>{g.folderName}</td>
                <td>{g.fileCount}</td>
                <td>{formatBytes(g.totalBytes)}</td>
              </tr>
            ))
          )}
        </tbody>
      </table>
    </div>
  );
}

// `files` is null until the selected guest's list has arrived.
function FileTable({ files }) {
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
          {files?.length === 0 && (
            <tr>
              <td colSpan={4} class="empty-cell">
                No files yet
              </td>
            </tr>
          )}
          {files?.map((f) => (
            <tr key={f.id}>
              <td>
                <span class="file-cell-name" title={f.originalFilename}>
                  {f.originalFilename}
                </span>
              </td>
              <td>{formatBytes(f.size || f.bytesReceived)}</td>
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

function StatusBadge({ status, bytesReceived }) {
  const text =
    status === 'uploading' && bytesReceived > 0 ? `${status} (${formatBytes(bytesReceived)})` : status;
  return <span class={`badge badge-${status}`}>{text}</span>;
}
