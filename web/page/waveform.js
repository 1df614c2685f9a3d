// A converted file's sound as a picture: for each pixel column the lowest and
// the highest sample of its stretch of the file, one band per channel for
// stereo and one for anything else, and how far the player has got.
// picture: {lanes, columns, peaks}: for each column, for each lane, the
// lowest and the highest sample (lowest above highest where none fell).

function colours(canvas) {
  const style = getComputedStyle(canvas);
  return {
    wave: style.getPropertyValue('--wave').trim() || '#1f5fbf',
    played: style.getPropertyValue('--wave-played').trim() || '#0c3d87',
    axis: style.getPropertyValue('--line').trim() || '#d7dce1',
  };
}

export function drawWaveform(canvas, picture, fraction = 0) {
  const scale = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * scale));
  const height = Math.max(1, Math.round(canvas.clientHeight * scale));
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const context = canvas.getContext('2d');
  context.clearRect(0, 0, width, height);
  const { lanes, columns, peaks } = picture;
  const { wave, played, axis } = colours(canvas);
  const band = height / lanes;
  const playedTo = Math.round(fraction * width);
  for (let lane = 0; lane < lanes; lane++) {
    const middle = band * lane + band / 2;
    context.fillStyle = axis;
    context.fillRect(0, Math.floor(middle), width, Math.max(1, Math.round(scale / 2)));
    for (let x = 0; x < width; x++) {
      // The columns that fall on this pixel, merged.
      const first = Math.floor((x * columns) / width);
      const last = Math.max(first + 1, Math.floor(((x + 1) * columns) / width));
      let low = 32767;
      let high = -32768;
      for (let c = first; c < last; c++) {
        const at = (c * lanes + lane) * 2;
        if (peaks[at] > peaks[at + 1]) continue;
        low = Math.min(low, peaks[at]);
        high = Math.max(high, peaks[at + 1]);
      }
      if (low > high) continue;
      const top = middle - (high / 32768) * (band / 2);
      const bottom = middle - (low / 32768) * (band / 2);
      context.fillStyle = x < playedTo ? played : wave;
      context.fillRect(x, top, 1, Math.max(scale, bottom - top));
    }
  }
}
