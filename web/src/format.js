// Byte counts as both screens show them.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// formatBytes(1536) === "1.5 KB": the count in the largest unit of 1024 that
// it reaches, rounded to one decimal with a trailing ".0" dropped. Counts of
// 1024 TB and more stay in TB. Zero, negative and non-numeric counts give
// "0 B".
export function formatBytes(bytes) {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  // The whole part of log base 1024, by comparison rather than Math.log,
  // which is off by an ulp for exact powers such as 1024 ** 3.
  let exponent = 0;
  while (exponent < UNITS.length - 1 && bytes >= 1024 ** (exponent + 1)) exponent++;
  const value = Math.round((bytes / 1024 ** exponent) * 10) / 10;
  return `${value} ${UNITS[exponent]}`;
}

// Share of the disk in use as a whole percent; 0 when the total is unknown.
export function diskPercent(stats) {
  if (!stats || !(stats.diskTotalBytes > 0)) return 0;
  return Math.round(((stats.diskTotalBytes - stats.diskFreeBytes) * 100) / stats.diskTotalBytes);
}
