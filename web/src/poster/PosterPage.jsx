import { useEffect, useState } from 'preact/hooks';

import { fetchStats } from '../api.js';
import { LoginForm } from '../admin/AdminPage.jsx';
import { QrCode } from '../admin/QrCode.jsx';
import { guestAddress, storedAddress } from '../guest_address.js';
import { INVITE_EN, INVITE_FA } from '../slideshow/SlideshowPage.jsx';
import { rememberWifi, storedWifi, wifiQrText } from './wifi.js';

// The poster at "/poster", for the signed-in host: an A4 page to print with
// the guest address as a large QR code (the address the admin screen
// shows) and, when the host gives the venue Wi-Fi, a code that joins it
// first. Persian first, then English.
export function PosterPage() {
  // "checking", "login" or "show"
  const [phase, setPhase] = useState('checking');
  const [stats, setStats] = useState(null);
  useEffect(() => {
    if (phase !== 'checking') return;
    fetchStats().then((res) => {
      if (res?.status === 401) setPhase('login');
      else if (res?.ok && res.body && typeof res.body === 'object') {
        setStats(res.body);
        setPhase('show');
      }
    });
  }, [phase]);
  return (
    <div class="screen poster-screen" dir="ltr" lang="en">
      {phase === 'login' && <LoginForm onSignedIn={() => setPhase('checking')} />}
      {phase === 'show' && <Poster url={guestAddress(stats, storedAddress()).url} />}
    </div>
  );
}

function Poster({ url }) {
  const [wifi, setWifi] = useState(storedWifi);
  const field = (key) => (event) => {
    const next = { ...wifi, [key]: event.currentTarget.value };
    setWifi(next);
    rememberWifi(next);
  };
  const join = wifiQrText(wifi.name, wifi.password);
  return (
    <>
      <form class="card poster-form" onSubmit={(e) => e.preventDefault()}>
        <p class="muted">
          The venue Wi-Fi, for a second code that joins phones to it (optional; kept in this browser only):
        </p>
        <input class="text-field" name="wifi-name" placeholder="Wi-Fi name" value={wifi.name} onInput={field('name')} />
        <input
          class="text-field"
          name="wifi-password"
          placeholder="Password (none: leave empty)"
          value={wifi.password}
          onInput={field('password')}
        />
        <button type="button" class="btn btn-primary" onClick={() => print()}>
          Print
        </button>
      </form>
      <article class="poster-sheet">
        <p class="poster-fa" dir="rtl" lang="fa">
          {INVITE_FA}
        </p>
        <p class="poster-en">{INVITE_EN}</p>
        <div class="poster-steps" dir="rtl">
          {join && (
            <figure class="poster-step poster-wifi">
              <Step fa="۱. به وای‌فای وصل شوید" en="1. Join the Wi-Fi" />
              <QrCode text={join} label={wifi.name} />
              <p class="poster-text" dir="auto">
                {wifi.name}
                {wifi.password && <br />}
                {wifi.password}
              </p>
            </figure>
          )}
          <figure class="poster-step poster-address">
            {join && <Step fa="۲. صفحه را باز کنید" en="2. Open the page" />}
            <QrCode text={url} label={url} />
            <p class="poster-text" dir="ltr">
              {url}
            </p>
          </figure>
        </div>
      </article>
    </>
  );
}

function Step({ fa, en }) {
  return (
    <figcaption class="poster-step-title">
      <span lang="fa">{fa}</span>
      <span dir="ltr">{en}</span>
    </figcaption>
  );
}
