// Where the slideshow's caption goes. Boxes are { left, top, right, bottom }
// in pixels from the show's top left corner.

// The box a picture of natural size `width` × `height` takes when shown
// whole and centred in `frame` (object-fit: contain); the frame itself when
// the size is not known.
export function fitBox(frame, width, height) {
  const frameWidth = frame.right - frame.left;
  const frameHeight = frame.bottom - frame.top;
  if (!(width > 0 && height > 0)) return { ...frame };
  const scale = Math.min(frameWidth / width, frameHeight / height);
  const w = width * scale;
  const h = height * scale;
  const left = frame.left + (frameWidth - w) / 2;
  const top = frame.top + (frameHeight - h) / 2;
  return { left, top, right: left + w, bottom: top + h };
}

// The caption's place: { left, bottom, maxWidth }, where `bottom` is the
// distance of its lower edge from the frame's. It sits `inset` inside the
// picture's lower left corner, as wide as the picture allows. Where that
// would run into `corner` (the QR panel, in the frame's lower right; null
// when there is none) it ends `gap` short of the panel, as long as that
// leaves it `minWidth`; otherwise it goes above the panel.
export function captionPlace({ frame, picture, corner, inset, gap, minWidth }) {
  // The part of the picture inside the frame.
  let left = Math.max(picture.left, frame.left) + inset;
  let right = Math.min(picture.right, frame.right) - inset;
  let base = Math.min(picture.bottom, frame.bottom) - inset;
  if (right - left < minWidth) {
    // Too narrow a picture: the caption may leave it, not the frame.
    left = frame.left + inset;
    right = frame.right - inset;
  }
  if (corner && corner.left < right && corner.right > left && corner.top < base) {
    if (corner.left - gap - left >= minWidth) right = corner.left - gap;
    else base = Math.min(base, corner.top - gap);
  }
  return { left: left - frame.left, bottom: frame.bottom - base, maxWidth: Math.max(0, right - left) };
}
