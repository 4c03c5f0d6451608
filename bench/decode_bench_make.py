#!/usr/bin/env python3
"""Makes the input of decode_bench.py, the same bytes on every run: a DBC of
50 messages of 10 signals each (Intel and Motorola, signed and unsigned,
scaled, an IEEE float in every fourth message, value tables and units) and
a candump .log of FRAMES frames of those messages (default 200,000).

Usage: decode_bench_make.py OUT.dbc OUT.log [FRAMES]
"""
import random
import struct
import sys

MESSAGES = 50
SIGNALS = 10
FLOAT_EVERY = 4  # message m carries a float32 at bits 0..31 when m % FLOAT_EVERY == 0
SCALES = [(1, 0), (0.1, -40), (0.05, 0), (0.25, 100)]
UNITS = ["", "km/h", "rpm", "degC", "V"]


def message_id(m):
    # Every fifth message has an extended identifier.
    return (0x18F00000 + m, True) if m % 5 == 0 else (0x100 + m * 7, False)


def make_dbc(path, rng):
    lines = ['VERSION ""', "", "NS_ :", "", "BS_:", "", "BU_: ECU", ""]
    tail = []
    for m in range(MESSAGES):
        mid, ext = message_id(m)
        dbc_id = mid | 0x80000000 if ext else mid
        motorola = m % 2 == 1
        lines.append("BO_ %d Msg%02d: 8 ECU" % (dbc_id, m))
        bit = 0  # Intel: the LSB's bit; Motorola: the count in big-endian bit order
        for s in range(SIGNALS):
            is_float = s == 0 and m % FLOAT_EVERY == 0
            if is_float:
                length = 32
            else:
                length = min(64 - bit - (SIGNALS - 1 - s), rng.choice([1, 4, 8, 12, 16]))
            signed = not is_float and s % 3 == 1 and length > 1
            factor, offset = (1, 0) if is_float else SCALES[s % 4]
            # Motorola's start bit is the MSB: the bit-th bit counted from the
            # top of byte 0.
            start = 8 * (bit // 8) + 7 - bit % 8 if motorola else bit
            lines.append(' SG_ S%d_%02d : %d|%d@%s%s (%g,%g) [0|0] "%s" ECU' % (
                s, m, start, length, "0" if motorola else "1", "-" if signed else "+", factor,
                offset, UNITS[s % 5]))
            if is_float:
                tail.append("SIG_VALTYPE_ %d S%d_%02d : 1;" % (dbc_id, s, m))
            elif s == 0 and m % 3 == 0:
                tail.append('VAL_ %d S%d_%02d 0 "Off" 1 "On" 2 "Error" 3 "Init" ;'
                            % (dbc_id, s, m))
            bit += length
        lines.append("")
    with open(path, "w") as f:
        f.write("\n".join(lines + tail) + "\n")


def make_log(path, frames, rng):
    t = 1_700_000_000_000_000
    with open(path, "w") as f:
        for _ in range(frames):
            t += rng.randrange(50, 400)
            m = rng.randrange(MESSAGES)
            mid, ext = message_id(m)
            data = bytearray(rng.getrandbits(8) for _ in range(8))
            if m % FLOAT_EVERY == 0:
                # A plain reading, not the NaNs and huge numbers random bits make.
                data[0:4] = struct.pack("<f", rng.uniform(-500, 500))
            ident = ("%08X" if ext else "%03X") % mid
            f.write("(%d.%06d) can0 %s#%s\n" % (t // 1_000_000, t % 1_000_000, ident,
                                               data.hex().upper()))


def main_args(dbc_path, log_path, frames=200_000):
    rng = random.Random(20261214)
    make_dbc(dbc_path, rng)
    make_log(log_path, frames, rng)


def main():
    main_args(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 200_000)


if __name__ == "__main__":
    main()
