// The average download speed since `elapsedMs` ago: KB/s, or MB/s above 1000 KB/s.
export function speedText(bytes: number, elapsedMs: number): string {
  let speed = bytes / 1024 / (elapsedMs / 1000);
  let unit = 'KB/s';
  if (speed > 1000) {
    speed /= 1024;
    unit = 'MB/s';
  }
  return `${speed.toFixed(2)} ${unit}`;
}

export interface SpeedMeter {
  start(): void;
  setDownloaded(bytes: number): void;
  stop(): void;
}

// Refreshes the speed text once a second from the bytes downloaded since start().
export function createSpeedMeter(show: (text: string) => void, now = Date.now): SpeedMeter {
  let timer: ReturnType<typeof setInterval> | undefined;
  let timestamp = 0;
  let downloaded = 0;
  const stop = () => {
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
  };
  return {
    start() {
      stop();
      timestamp = now();
      // A new run counts its own bytes only.
      downloaded = 0;
      show('');
      timer = setInterval(() => show(speedText(downloaded, now() - timestamp)), 1000);
    },
    setDownloaded(bytes) {
      downloaded = bytes;
    },
    stop,
  };
}
