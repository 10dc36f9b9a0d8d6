import { useEffect, useRef, useState } from 'preact/hooks';

import { exportPath, fetchGuestFiles, fetchGuests, fetchPending, fetchStats, login, logout } from '../api.js';
import { diskPercent, formatBytes } from '../format.js';
import { guestAddress, rememberAddress, storedAddress } from '../guest_address.js';
import { AlbumSettings } from './AlbumSettings.jsx';
import { GuestFiles } from './GuestFiles.jsx';
import { PendingFiles, pendingOf } from './Pending.jsx';
import { QrCode } from './QrCode.jsx';
import { VenueCards } from './VenueCards.jsx';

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
  // What waits for approval, across the guests: { items, count }.
  const [pending, setPending] = useState(null);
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

  async function loadPending() {
    const at = session.current;
    const res = await fetchPending();
    const found = res?.ok ? pendingOf(res.body) : null;
    if (found && at === session.current) setPending(found);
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
    loadPending();
    const timer = setInterval(() => {
      loadStats();
      loadGuests();
      loadPending();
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
    setPending(null);
  }

  return (
    <div class="screen admin-screen" dir="ltr" lang="en">
      {signedIn ? (
        <Dashboard
          stats={stats}
          guests={guests}
          selected={selected}
          files={selected && files.guestId === selected.id ? files.list : null}
          pending={pending}
          onSelect={select}
          onFilesChanged={() => {
            loadPending();
            if (selected) loadFiles(selected.id);
          }}
          onLogout={signOutByUser}
        />
      ) : (
        <LoginForm onSignedIn={() => setSignedIn(true)} />
      )}
    </div>
  );
}

export function LoginForm({ onSignedIn }) {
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

function Dashboard({ stats, guests, selected, files, pending, onSelect, onFilesChanged, onLogout }) {
  const percent = diskPercent(stats);
  const [settings, setSettings] = useState(null);
  // The files panel shows what waits for approval instead of a guest's files.
  const [approving, setApproving] = useState(false);
  const offerPending = pending && (pending.count > 0 || settings?.approveFirst || approving);
  const showPending = approving && offerPending;
  // The host's choice among this PC's addresses, kept in this browser.
  const [stored, setStored] = useState(storedAddress);
  const address = guestAddress(stats, stored);
  return (
    <main class="column column-admin">
      <header class="admin-header">
        <h1 class="admin-title">Quenara Upload Admin</h1>
        <div class="admin-actions">
          <a class="btn btn-secondary" href="/slideshow" target="_blank" rel="noopener">
            Slideshow
          </a>
          <button type="button" class="btn btn-secondary" onClick={onLogout}>
            Log out
          </button>
        </div>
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

      {stats && <VenueCards stats={stats} url={address.url} />}
      {stats?.diskLow && <DiskWarning stats={stats} />}
      {stats && stats.totalFiles > 0 && (
        <section class="export-bar">
          <a class="btn btn-primary" href={exportPath(stats.exportUpto)} download>
            {`Download all (${stats.totalFiles} ${stats.totalFiles === 1 ? 'file' : 'files'}, ${formatBytes(stats.totalBytes)})`}
          </a>
        </section>
      )}
      <AlbumSettings onChange={setSettings} />
      {stats?.guestUrl && (
        <GuestQr
          address={address}
          onChoose={(url) => {
            rememberAddress(url);
            setStored(url);
          }}
        />
      )}

      <div class="panels">
        <section class="card panel">
          <h2 class="card-title">Guests</h2>
          <GuestTable
            guests={guests}
            selectedId={showPending ? undefined : selected?.id}
            onSelect={(g) => {
              setApproving(false);
              onSelect(g);
            }}
          />
        </section>
        <section class="card panel">
          <h2 class="card-title">
            {showPending ? 'Waiting for approval' : selected ? `${selected.displayName}'s files` : 'Files'}
          </h2>
          {offerPending && (
            <div class="pending-filter">
              <button type="button" class="view-button" aria-pressed={showPending} onClick={() => setApproving(!showPending)}>
                {`Waiting for approval (${pending.count})`}
              </button>
            </div>
          )}
          {showPending ? (
            <PendingFiles pending={pending} onChanged={onFilesChanged} />
          ) : (
            <FilesOfGuest stats={stats} selected={selected} files={files} onFilesChanged={onFilesChanged} />
          )}
        </section>
      </div>
    </main>
  );
}

function FilesOfGuest({ stats, selected, files, onFilesChanged }) {
  return (
    <>
      {selected && files?.some((f) => f.status === 'completed') && (
        <div class="export-bar">
          <a class="btn btn-secondary" href={exportPath(stats?.exportUpto, selected.id)} download>
            {`Download ${selected.displayName}'s files`}
          </a>
        </div>
      )}
      {selected ? (
        <GuestFiles key={selected.id} files={files} onChanged={onFilesChanged} />
      ) : (
        <p class="muted">Select a guest to view files</p>
      )}
    </>
  );
}

// The guest address as a QR code. A loopback address, which phones cannot
// open, gives way to this PC's address on the venue network, the host's
// choice where it has several.
function GuestQr({ address: { url, loopback, choices }, onChoose }) {
  const choose = (event) => onChoose(event.currentTarget.value);
  return (
    <section class="card qr-card">
      <h2 class="card-title">Guest QR Code</h2>
      <p class="muted">Display this at the venue so guests can scan and upload.</p>
      {loopback && (
        <p class="qr-warning" role="note">
          Phones cannot open localhost: use this PC's address on the venue network
        </p>
      )}
      <div class="qr-box">
        <QrCode text={url} size={180} label={url} />
      </div>
      <p class="guest-url">{url}</p>
      {choices.length > 1 && (
        <label class="address-choice">
          Address on the venue network
          <select class="text-field" value={url} onChange={choose}>
            {choices.map((u) => (
              <option key={u} value={u}>
                {u}
              </option>
            ))}
          </select>
        </label>
      )}
      <a class="btn btn-secondary" href="/poster" target="_blank" rel="noopener">
        Print a poster
      </a>
    </section>
  );
}

// Shown when the disk runs low: how much is left, and that uploads are
// refused once only the reserve is left; once it is, that they are refused
// now.
export function DiskWarning({ stats }) {
  const free = formatBytes(stats.diskFreeBytes);
  const reserve = formatBytes(stats.diskReserveBytes);
  return (
    <section class="card warning-card" role="alert">
      <h2 class="card-title">Disk space is running low</h2>
      <p>
        {isRefusing(stats)
          ? `${free} left. Free space is below the reserve of ${reserve}: new uploads are being refused now. Free some space on this PC.`
          : `${free} left. New uploads will be refused when less than ${reserve} is free: download the files and make room.`}
      </p>
    </section>
  );
}

// The server takes an upload only while it leaves the reserve free: at the
// reserve or below it takes none.
export const isRefusing = (stats) => stats.diskFreeBytes <= stats.diskReserveBytes;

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
