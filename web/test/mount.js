// A fresh element in the document for a test to render into, and its
// removal afterwards with everything the test stubbed.
import { render } from 'preact';
import { vi } from 'vitest';

export function freshRoot() {
  localStorage.clear();
  const root = document.createElement('div');
  document.body.append(root);
  return root;
}

export function dropRoot(root) {
  render(null, root);
  root.remove();
  vi.unstubAllGlobals();
}
