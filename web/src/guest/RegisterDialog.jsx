import { useEffect, useRef, useState } from 'preact/hooks';

import { REGISTER_UNEXPECTED, registerGuest } from '../api.js';

// Asks for the guest's display name. It has no way out but a successful
// registration, which it reports through onRegistered(guest).
export function RegisterDialog({ onRegistered }) {
  const [name, setName] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const field = useRef(null);

  useEffect(() => {
    field.current?.focus();
  }, []);

  async function submit(event) {
    event.preventDefault();
    const displayName = name.trim();
    if (displayName === '') {
      setError('لطفاً نام خود را وارد کنید');
      return;
    }
    setError('');
    setBusy(true);
    let result;
    try {
      result = await registerGuest(displayName);
    } catch {
      result = { error: REGISTER_UNEXPECTED };
    }
    setBusy(false);
    if (result.guest) onRegistered(result.guest);
    else setError(result.error);
  }

  return (
    <div class="overlay">
      <form class="card dialog" role="dialog" aria-modal="true" aria-labelledby="register-title" onSubmit={submit} noValidate>
        <h2 id="register-title" class="dialog-title">خوش آمدید!</h2>
        <p class="dialog-text">لطفاً نام خود را وارد کنید تا فایلهای شما مرتب ذخیره شوند.</p>
        {error && (
          <p class="error-text" role="alert">
            {error}
          </p>
        )}
        <input
          ref={field}
          class="text-field"
          type="text"
          dir="rtl"
          name="name"
          placeholder="نام شما"
          autocomplete="name"
          maxLength={128}
          value={name}
          onInput={(e) => setName(e.currentTarget.value)}
        />
        <button type="submit" class="btn btn-primary btn-block" disabled={busy}>
          {busy ? 'در حال ذخیره…' : 'ادامه'}
        </button>
      </form>
    </div>
  );
}
