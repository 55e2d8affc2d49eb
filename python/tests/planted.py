"""Hash sets with planted look-alikes, and the brute-force answer to hold the
search against. node/test/support/planted.mjs makes the same sets."""

MASK = 2 ** 64 - 1


class SplitMix64:
    """A small seeded generator whose numbers every language gives alike."""

    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n


def flip(rng, h, d, low=0, high=64):
    """h with d distinct bits flipped, chosen among bits low..high-1."""
    bits = set()
    while len(bits) < d:
        bits.add(low + rng.below(high - low))
    for b in bits:
        h ^= 1 << b
    return h


def planted(seed=1, random_count=1500, per_distance=20):
    """Random hashes, then per_distance pairs at every distance 0 to 17, pairs
    whose differing bits all lie in bits 26..38 (one band when the radius is
    4), and a chain of hashes one bit apart each."""
    rng = SplitMix64(seed)
    hashes = [rng.next() for _ in range(random_count)]
    for d in range(18):
        for _ in range(per_distance):
            h = rng.next()
            hashes += [h, flip(rng, h, d)]
    for d in range(1, 5):
        for _ in range(10):
            h = rng.next()
            hashes += [h, flip(rng, h, d, 26, 39)]
    h = rng.next()
    for _ in range(6):
        hashes.append(h)
        h ^= 1 << (rng.below(64))
    return hashes


def clustered(seed=2, count=160, bits=20):
    """Hashes that differ only in their lowest `bits` bits: the bands cannot
    spread them, the search scans."""
    rng = SplitMix64(seed)
    top = rng.next() & ~((1 << bits) - 1) & MASK
    return [top | (rng.next() & ((1 << bits) - 1)) for _ in range(count)]


def brute_force(hashes, max_distance):
    """(i, j, distance) of every pair i < j within max_distance, sorted."""
    out = []
    for i, a in enumerate(hashes):
        for j in range(i + 1, len(hashes)):
            d = (a ^ hashes[j]).bit_count()
            if d <= max_distance:
                out.append((i, j, d))
    return out


def key(i):
    return "h%05d" % i
