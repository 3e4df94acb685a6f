// The bytes of an Intel HEX file at code addresses [from, from + count), 0xFF where it places
// none: what the sessions compare the adapter's code reads with.
'use strict';

function hexBytes(ihx, from, count) {
  const image = new Map();
  for (const line of ihx.split(/\r?\n/)) {
    if (!line.startsWith(':')) continue;
    const n = parseInt(line.substr(1, 2), 16), at = parseInt(line.substr(3, 4), 16), type = parseInt(line.substr(7, 2), 16);
    if (type !== 0) continue;
    for (let i = 0; i < n; ++i) image.set(at + i, parseInt(line.substr(9 + 2 * i, 2), 16));
  }
  return Array.from({ length: count }, (_, i) => image.get(from + i) ?? 0xff);
}

module.exports = { hexBytes };
