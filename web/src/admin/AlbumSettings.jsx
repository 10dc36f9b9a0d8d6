import { useEffect, useState } from 'preact/hooks';

import { fetchSettings, saveSettings } from '../api.js';

export const ALBUM_CHOICES = [
  ['off', 'Guests see only their upload screen.'],
  ['own', 'Each guest sees an album of the photos and videos they sent.'],
  ['all', "Each guest sees everyone's photos and videos, and can like and download them."],
];
export const SAVE_FAILED = 'Could not save the setting. Try again.';

const isSettings = (body) =>
  body !== null &&
  typeof body === 'object' &&
  ALBUM_CHOICES.some(([album]) => album === body.album) &&
  typeof body.approveFirst === 'boolean';

// The host's switches for the guests' album, saved as soon as they change.
// A change the server refuses, or cannot take, goes back to what it was.
// `onChange(settings)` hears what the server holds.
export function AlbumSettings({ onChange }) {
  const [settings, setSettings] = useState(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');

  useEffect(() => {
    let live = true;
    fetchSettings().then((res) => {
      if (live && res?.ok && isSettings(res.body)) {
        setSettings(res.body);
        onChange?.(res.body);
      }
    });
    return () => {
      live = false;
    };
  }, []);

  if (!settings) return null;

  async function change(next) {
    const before = settings;
    setSettings(next);
    setSaving(true);
    setError('');
    const res = await saveSettings(next);
    setSaving(false);
    if (res?.ok) {
      const held = isSettings(res.body) ? res.body : next;
      setSettings(held);
      onChange?.(held);
    } else {
      setSettings(before);
      setError(SAVE_FAILED);
    }
  }

  return (
    <section class="card settings-card" aria-labelledby="album-settings-title">
      <h2 class="card-title" id="album-settings-title">
        Album for guests
      </h2>
      <div class="settings-choices" role="radiogroup" aria-labelledby="album-settings-title">
        {ALBUM_CHOICES.map(([album, text]) => (
          <label key={album} class="settings-choice">
            <input
              type="radio"
              name="album"
              value={album}
              checked={settings.album === album}
              disabled={saving}
              onChange={() => change({ ...settings, album })}
            />
            <span>
              <span class="settings-choice-name">{album}</span>
              <span class="settings-choice-text">{text}</span>
            </span>
          </label>
        ))}
      </div>
      <label class="settings-check">
        <input
          type="checkbox"
          checked={settings.approveFirst}
          disabled={saving}
          onChange={(e) => change({ ...settings, approveFirst: e.currentTarget.checked })}
        />
        <span>
          <span class="settings-choice-name">Show new files only after I approve them</span>
          <span class="settings-choice-text">Until then the slideshow and the other guests do not see them.</span>
        </span>
      </label>
      {error && (
        <p class="error-text" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
