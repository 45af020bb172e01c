function two(n: number): string {
  return n < 10 ? "0" + n : String(n);
}

/** m:ss, or h:mm:ss from one hour on; fractions are dropped, never rounded up. */
export function formatTime(seconds: number): string {
  const s = Number.isFinite(seconds) ? seconds : 0;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = Math.floor(s % 60);
  return h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${m}:${two(sec)}`;
}
