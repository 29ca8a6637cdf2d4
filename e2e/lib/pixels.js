'use strict';
// Reading pixels of screenshots (ImageMagick's convert).

const { execFileSync } = require('node:child_process');

const luminance = (buf, i) => 0.299 * buf[i] + 0.587 * buf[i + 1] + 0.114 * buf[i + 2];

function region(png, { x, y, w, h }) {
  return execFileSync('convert', [png, '-crop', `${w}x${h}+${x}+${y}`, '+repage', 'rgb:-']);
}

// The mean luminance (0 to 255) of a rectangle of the picture.
function meanLuminance(png, rect) {
  const px = region(png, rect);
  let sum = 0;
  for (let i = 0; i < px.length; i += 3) sum += luminance(px, i);
  return sum / (px.length / 3);
}

// How far the pixels of a rectangle stand out from a background luminance: the largest difference.
function contrast(png, rect, background) {
  const px = region(png, rect);
  let most = 0;
  for (let i = 0; i < px.length; i += 3) most = Math.max(most, Math.abs(luminance(px, i) - background));
  return most;
}

module.exports = { meanLuminance, contrast };
