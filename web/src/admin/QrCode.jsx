import { useMemo } from 'preact/hooks';
import { correction, generate } from 'lean-qr';
import { toSvgPath } from 'lean-qr/extras/svg';

// `text` as a standard QR code drawn in SVG, `size` pixels square, black
// modules on white and no quiet zone of its own. The symbol is the smallest
// version that holds the text at level M; within it the highest level that
// still fits is used.
export function QrCode({ text, size = 180, label }) {
  const code = useMemo(() => {
    try {
      return generate(text, { minCorrectionLevel: correction.M });
    } catch {
      return null; // longer than a QR code can hold
    }
  }, [text]);
  if (!code) return null;
  const n = code.size;
  return (
    <svg
      class="qr-code"
      xmlns="http://www.w3.org/2000/svg"
      viewBox={`0 0 ${n} ${n}`}
      width={size}
      height={size}
      shape-rendering="crispEdges"
      role="img"
      aria-label={label}
    >
      <rect width={n} height={n} fill="#ffffff" />
      <path d={toSvgPath(code)} fill="#000000" />
    </svg>
  );
}
