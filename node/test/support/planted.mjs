// Hash sets with planted look-alikes, and the brute-force answer to hold the
// search against: the sets of python/tests/planted.py, number for number.
const MASK = (1n << 64n) - 1n;

export class SplitMix64 {
  constructor(seed) {
    this.state = BigInt(seed) & MASK;
  }

  next() {
    this.state = (this.state + 0x9E3779B97F4A7C15n) & MASK;
    let z = this.state;
    z = ((z ^ (z >> 30n)) * 0xBF58476D1CE4E5B9n) & MASK;
    z = ((z ^ (z >> 27n)) * 0x94D049BB133111EBn) & MASK;
    return z ^ (z >> 31n);
  }

  below(n) {
    return Number(this.next() % BigInt(n));
  }
}

// h with d distinct bits flipped, chosen among bits low..high-1.
function flip(rng, h, d, low = 0, high = 64) {
  const bits = new Set();
  while (bits.size < d) bits.add(low + rng.below(high - low));
  for (const b of bits) h ^= 1n << BigInt(b);
  return h;
}

// Random hashes, then pairs at every distance 0 to 17, pairs differing only
// in bits 26..38, and a chain of hashes one bit apart each.
export function planted(seed = 1, randomCount = 1500, perDistance = 20) {
  const rng = new SplitMix64(seed);
  const hashes = [];
  for (let i = 0; i < randomCount; i++) hashes.push(rng.next());
  for (let d = 0; d < 18; d++) {
    for (let k = 0; k < perDistance; k++) {
      const h = rng.next();
      hashes.push(h, flip(rng, h, d));
    }
  }
  for (let d = 1; d < 5; d++) {
    for (let k = 0; k < 10; k++) {
      const h = rng.next();
      hashes.push(h, flip(rng, h, d, 26, 39));
    }
  }
  let h = rng.next();
  for (let k = 0; k < 6; k++) {
    hashes.push(h);
    h ^= 1n << BigInt(rng.below(64));
  }
  return hashes;
}

// Hashes that differ only in their lowest `bits` bits (the search scans).
export function clustered(seed = 2, count = 160, bits = 20) {
  const rng = new SplitMix64(seed);
  const low = (1n << BigInt(bits)) - 1n;
  const top = rng.next() & ~low & MASK;
  const out = [];
  for (let i = 0; i < count; i++) out.push(top | (rng.next() & low));
  return out;
}

function popcount32(x) {
  x -= (x >>> 1) & 0x55555555;
  x = (x & 0x33333333) + ((x >>> 2) & 0x33333333);
  x = (x + (x >>> 4)) & 0x0f0f0f0f;
  return Math.imul(x, 0x01010101) >>> 24;
}

// [i, j, distance] of every pair i < j within maxDistance, sorted.
export function bruteForce(hashes, maxDistance) {
  const lo = Uint32Array.from(hashes, (h) => Number(h & 0xffffffffn));
  const hi = Uint32Array.from(hashes, (h) => Number(h >> 32n));
  const out = [];
  for (let i = 0; i < hashes.length; i++) {
    for (let j = i + 1; j < hashes.length; j++) {
      const d = popcount32(lo[i] ^ lo[j]) + popcount32(hi[i] ^ hi[j]);
      if (d <= maxDistance) out.push([i, j, d]);
    }
  }
  return out;
}

export function key(i) {
  return 'h' + String(i).padStart(5, '0');
}
