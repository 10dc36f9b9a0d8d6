// Real photos and videos for browser tests and benchmarks, made by the
// browser itself: a JPEG drawn on a canvas, and a WebM recorded from one
// with MediaRecorder. Each is a Buffer.

// A JPEG of `width` × `height`: a gradient, a disc and a label; `noise`
// adds grain, so that the file weighs what a camera's does.
export async function makePhoto(page, { width = 1600, height = 1200, label = 'Photo', hue = 30, noise = false } = {}) {
  await addHelpers(page);
  const b64 = await page.evaluate(
    async ({ width, height, label, hue, noise }) => {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const g = canvas.getContext('2d');
      paintFrame(g, width, height, label, hue, 0);
      if (noise) {
        const img = g.getImageData(0, 0, width, height);
        let seed = 1;
        for (let i = 0; i < img.data.length; i += 4) {
          seed = (seed * 1103515245 + 12345) >>> 0;
          const d = (seed >>> 24) - 128;
          img.data[i] += d / 3;
          img.data[i + 1] += d / 3;
          img.data[i + 2] += d / 3;
        }
        g.putImageData(img, 0, 0);
      }
      return toBase64(await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.9)));
    },
    { width, height, label, hue, noise },
  );
  return Buffer.from(b64, 'base64');
}

// A WebM (VP8) of 640 × 480 and about `ms` milliseconds, the picture moving.
export async function makeVideo(page, { ms = 2000, label = 'Video', hue = 200 } = {}) {
  await addHelpers(page);
  const b64 = await page.evaluate(
    async ({ ms, label, hue }) => {
      const canvas = document.createElement('canvas');
      canvas.width = 640;
      canvas.height = 480;
      const g = canvas.getContext('2d');
      paintFrame(g, 640, 480, label, hue, 0);
      const recorder = new MediaRecorder(canvas.captureStream(25), { mimeType: 'video/webm;codecs=vp8' });
      const chunks = [];
      recorder.ondataavailable = (e) => chunks.push(e.data);
      const stopped = new Promise((resolve) => {
        recorder.onstop = resolve;
      });
      recorder.start();
      const start = performance.now();
      await new Promise((resolve) => {
        const timer = setInterval(() => {
          const t = Math.min((performance.now() - start) / ms, 1);
          paintFrame(g, 640, 480, label, hue, t);
          if (t >= 1) {
            clearInterval(timer);
            resolve();
          }
        }, 40);
      });
      recorder.stop();
      await stopped;
      return toBase64(new Blob(chunks, { type: 'video/webm' }));
    },
    { ms, label, hue },
  );
  return Buffer.from(b64, 'base64');
}

// The drawing and encoding helpers, put into the page.
async function addHelpers(page) {
  await page.evaluate(() => {
    window.paintFrame = (g, w, h, label, hue, t) => {
      const grad = g.createLinearGradient(0, 0, w, h);
      grad.addColorStop(0, `hsl(${hue + t * 40} 70% 55%)`);
      grad.addColorStop(1, `hsl(${hue + 180} 60% 30%)`);
      g.fillStyle = grad;
      g.fillRect(0, 0, w, h);
      g.fillStyle = 'rgba(255, 255, 255, 0.85)';
      g.beginPath();
      g.arc(w * (0.3 + 0.4 * t), h * 0.45, Math.min(w, h) * 0.18, 0, Math.PI * 2);
      g.fill();
      g.fillStyle = '#1b1b1b';
      g.font = `bold ${Math.round(Math.min(w, h) / 8)}px sans-serif`;
      g.fillText(label, w * 0.08, h * 0.85);
    };
    window.toBase64 = async (blob) => {
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let s = '';
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(s);
    };
  });
}
