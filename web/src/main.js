import './style.css';

// Placeholder until the guest and admin screens arrive: shows that the
// script and the style sheet loaded.
const root = document.getElementById('root');
if (root) {
  const note = document.createElement('p');
  note.className = 'placeholder';
  note.textContent = 'آپلود عکس و ویدیو';
  root.replaceChildren(note);
}
