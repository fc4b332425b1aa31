"""The generated half of bench/peers' module corpus: fourteen MOD files made here from fixed
seeds, with integer arithmetic only, so that every machine makes the same bytes without
fetching anything and without licence questions. They span what the renderers' costs depend
on: 4, 6, 8 and 16 channels, short looped chip waves and long one-shot samples, sparse and
dense patterns, the usual effects (arpeggio, slides, tone portamento, vibrato, volume slides,
sample offsets, retriggers, note cuts), speeds 2 to 8 and tempos 100 to 170. Every song is
shorter than 120 s, so the players must loop it; one ends on a position jump back into the
middle, one plays a single pattern.
"""

import hashlib
import os

# One octave per row, finetune 0: the periods every MOD player knows.
PERIODS = [856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
           428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
           214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113]
ROWS = 64


class Rand:
    """A 32-bit linear congruential generator: the same numbers everywhere."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state >> 8

    def below(self, n):
        return self.next() % n

    def pick(self, items):
        return items[self.below(len(items))]


def clip8(v):
    return max(-128, min(127, v))


def wave(kind, length, rnd):
    """One sample's signed 8-bit data; kind names the shape."""
    out = []
    noise = Rand(rnd.next())
    for i in range(length):
        phase = (i * 256) // length if kind in ("square", "saw", "tri", "sine") else i
        if kind == "square":
            v = 100 if phase < 128 else -100
        elif kind == "saw":
            v = phase - 128
        elif kind == "tri":
            v = 2 * phase - 128 if phase < 128 else 383 - 2 * phase
        elif kind == "sine":
            # A parabola per half period: close to a sine, in integers.
            p = phase % 128
            v = (p * (128 - p)) // 32
            v = v if phase < 128 else -v
        elif kind == "noise":
            v = noise.below(256) - 128
        elif kind == "drum":
            # Noise under a falling envelope, over a sinking tone.
            env = max(0, 256 - (i * 256) // length)
            tone = 90 if (i * 64 // (1 + i // 64 + 8)) % 32 < 16 else -90
            v = ((noise.below(256) - 128) // 2 + tone // 2) * env // 256
        elif kind == "pad":
            # Two saws a little apart, for long looped tones.
            a = (i * 3) % 64
            b = (i * 3 + i // 40) % 64
            v = 2 * (a + b) - 128
        else:
            raise ValueError(kind)
        out.append(clip8(v) & 0xFF)
    return bytes(out)


def sample_set(spec, rnd):
    """(header fields, data) per sample: looped chip waves or pads, and one-shot drums."""
    samples = []
    for s in range(spec["samples"]):
        kind = rnd.pick(spec["waves"])
        if kind in ("square", "saw", "tri", "sine"):
            length = rnd.pick([32, 64, 128, 256])
            loop = (0, length)
        elif kind == "pad":
            length = 2 * (2000 + rnd.below(6000))
            loop = (length // 4, length - length // 4)
        elif kind == "noise":
            length = 2 * (500 + rnd.below(2000))
            loop = (0, length)
        else:
            length = 2 * (1500 + rnd.below(spec["drum_words"]))
            loop = None
        volume = 16 + rnd.below(24)
        finetune = rnd.pick([0, 0, 0, 1, 15])
        samples.append(((f"{kind}{s + 1}", length, finetune, volume, loop), wave(kind, length, rnd)))
    return samples


def effect(spec, rnd):
    kind = rnd.pick(spec["effects"])
    if kind == "arp":
        return 0x0, rnd.pick([0x37, 0x47, 0x38, 0x0C])
    if kind == "up":
        return 0x1, 1 + rnd.below(6)
    if kind == "down":
        return 0x2, 1 + rnd.below(6)
    if kind == "porta":
        return 0x3, 4 + rnd.below(24)
    if kind == "vib":
        return 0x4, ((2 + rnd.below(10)) << 4) | (1 + rnd.below(8))
    if kind == "volslide":
        return 0xA, rnd.pick([0x01, 0x02, 0x10, 0x20, 0x04])
    if kind == "offset":
        return 0x9, 1 + rnd.below(8)
    if kind == "volume":
        return 0xC, 16 + rnd.below(49)
    if kind == "retrig":
        return 0xE, 0x90 | (1 + rnd.below(3))
    if kind == "cut":
        return 0xE, 0xC0 | (1 + rnd.below(5))
    if kind == "pan":
        return 0x8, rnd.below(256)
    raise ValueError(kind)


def pattern(spec, samples, rnd, index):
    """One pattern's 64 rows; the first row of the first pattern sets speed and tempo."""
    channels = spec["channels"]
    rows = [[(0, 0, 0, 0)] * channels for _ in range(ROWS)]
    # Each channel keeps to a few samples and a register, as a composer's tracks do.
    tracks = []
    for c in range(channels):
        own = [1 + rnd.below(len(samples)) for _ in range(2)]
        tracks.append((own, 12 * rnd.below(2) + rnd.below(5), rnd.pick([1, 2, 2, 4])))
    scale = [0, 2, 3, 5, 7, 8, 10]
    for r in range(ROWS):
        for c in range(channels):
            own, base, step = tracks[c]
            if r % step or rnd.below(100) >= spec["density"]:
                cmd, par = effect(spec, rnd) if rnd.below(100) < spec["fx"] // 2 else (0, 0)
                rows[r][c] = (0, 0, cmd, par)
                continue
            note = base + rnd.pick(scale) + 12 * rnd.below(2)
            period = PERIODS[min(note, len(PERIODS) - 1)]
            cmd, par = effect(spec, rnd) if rnd.below(100) < spec["fx"] else (0, 0)
            rows[r][c] = (rnd.pick(own), period, cmd, par)
    if index == 0:
        rows[0][0] = rows[0][0][:2] + (0xF, spec["speed"])
        rows[0][1] = rows[0][1][:2] + (0xF, spec["tempo"])
    return rows


def encode_rows(rows):
    out = bytearray()
    for row in rows:
        for smp, period, cmd, par in row:
            out += bytes([(smp & 0xF0) | (period >> 8), period & 0xFF,
                          ((smp & 0x0F) << 4) | cmd, par])
    return bytes(out)


def module_bytes(spec):
    rnd = Rand(spec["seed"])
    samples = sample_set(spec, rnd)
    patterns = [pattern(spec, samples, rnd, i) for i in range(spec["patterns"])]
    order = [i % spec["patterns"] for i in range(spec["orders"])]
    if spec.get("jump_back"):
        # The last row of the last position jumps back to position 1: the song never ends
        # by running out of positions.
        # A pattern of its own, so that the other positions playing the same one go on.
        last = [list(r) for r in patterns[order[-1]]]
        last[ROWS - 1][spec["channels"] - 1] = (0, 0, 0xB, 1)
        patterns.append(last)
        order[-1] = len(patterns) - 1
    out = bytearray(spec["name"].encode()[:20].ljust(20, b"\0"))
    for s in range(31):
        if s < len(samples):
            (name, length, finetune, volume, loop), _ = samples[s]
            start, end = loop if loop else (0, 2)
            out += name.encode()[:22].ljust(22, b"\0")
            out += (length // 2).to_bytes(2, "big") + bytes([finetune, volume])
            out += (start // 2).to_bytes(2, "big") + (max(1, (end - start) // 2) if loop else 1
                                                    ).to_bytes(2, "big")
        else:
            out += bytes(22) + bytes([0, 0, 0, 0, 0, 0, 0, 1])
    out += bytes([len(order), 127]) + bytes(order).ljust(128, b"\0")
    out += {4: b"M.K.", 6: b"6CHN", 8: b"8CHN", 16: b"16CH"}[spec["channels"]]
    for p in patterns:
        out += encode_rows(p)
    for _, data in samples:
        out += data
    return bytes(out)


ALL_FX = ["arp", "up", "down", "porta", "vib", "volslide", "offset", "volume", "retrig", "cut"]
CHIP = ["square", "saw", "tri", "sine"]

SPECS = [
    dict(name="chip-4ch-fast", seed=11, channels=4, samples=8, waves=CHIP, drum_words=2000,
         patterns=4, orders=8, speed=3, tempo=150, density=70, fx=60, effects=["arp", "vib"]),
    dict(name="chip-4ch-slow", seed=12, channels=4, samples=6, waves=CHIP + ["noise"],
         drum_words=2000, patterns=3, orders=6, speed=6, tempo=125, density=35, fx=30,
         effects=["arp", "porta", "volslide"]),
    dict(name="drums-4ch", seed=13, channels=4, samples=12, waves=["drum", "drum", "pad"],
         drum_words=12000, patterns=6, orders=12, speed=6, tempo=125, density=40, fx=20,
         effects=["offset", "volume", "cut"]),
    dict(name="dense-4ch", seed=14, channels=4, samples=15, waves=CHIP + ["pad", "drum"],
         drum_words=6000, patterns=8, orders=16, speed=4, tempo=140, density=95, fx=80,
         effects=ALL_FX),
    dict(name="sparse-4ch", seed=15, channels=4, samples=5, waves=["pad", "sine"],
         drum_words=2000, patterns=2, orders=4, speed=8, tempo=100, density=10, fx=10,
         effects=["volslide", "vib"]),
    dict(name="one-pattern-4ch", seed=16, channels=4, samples=10, waves=CHIP + ["drum"],
         drum_words=4000, patterns=1, orders=1, speed=6, tempo=125, density=60, fx=40,
         effects=ALL_FX),
    dict(name="jump-back-4ch", seed=17, channels=4, samples=20, waves=CHIP + ["pad", "drum"],
         drum_words=8000, patterns=5, orders=9, speed=5, tempo=130, density=55, fx=50,
         effects=["porta", "vib", "volslide", "retrig"], jump_back=True),
    dict(name="chip-6ch", seed=21, channels=6, samples=12, waves=CHIP + ["noise"],
         drum_words=2000, patterns=4, orders=8, speed=3, tempo=160, density=65, fx=55,
         effects=["arp", "up", "down", "vib"]),
    dict(name="mixed-6ch", seed=22, channels=6, samples=18, waves=CHIP + ["pad", "drum"],
         drum_words=10000, patterns=6, orders=10, speed=6, tempo=125, density=50, fx=40,
         effects=ALL_FX),
    dict(name="chip-8ch", seed=31, channels=8, samples=10, waves=CHIP, drum_words=2000,
         patterns=4, orders=8, speed=4, tempo=135, density=60, fx=50, effects=["arp", "vib"]),
    dict(name="pads-8ch", seed=32, channels=8, samples=16, waves=["pad", "pad", "drum"],
         drum_words=12000, patterns=4, orders=8, speed=6, tempo=110, density=30, fx=30,
         effects=["volslide", "vib", "porta"]),
    dict(name="dense-8ch", seed=33, channels=8, samples=24, waves=CHIP + ["pad", "drum"],
         drum_words=8000, patterns=8, orders=16, speed=2, tempo=170, density=90, fx=70,
         effects=ALL_FX),
    dict(name="slides-8ch", seed=34, channels=8, samples=14, waves=CHIP + ["pad"],
         drum_words=2000, patterns=5, orders=10, speed=5, tempo=125, density=45, fx=90,
         effects=["up", "down", "porta", "volslide"]),
    dict(name="wide-16ch", seed=41, channels=16, samples=31, waves=CHIP + ["pad", "drum"],
         drum_words=6000, patterns=4, orders=8, speed=6, tempo=125, density=45, fx=40,
         effects=ALL_FX),
]


def write_corpus(directory):
    """Writes the modules into directory; returns [(path, sha256 hex)] in a fixed order."""
    os.makedirs(directory, exist_ok=True)
    made = []
    for spec in SPECS:
        data = module_bytes(spec)
        path = os.path.join(directory, spec["name"] + ".mod")
        with open(path, "wb") as f:
            f.write(data)
        made.append((path, hashlib.sha256(data).hexdigest()))
    return made
