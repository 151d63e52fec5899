#!/usr/bin/env python3
"""Writes blinky-velma100.{hex,bin} and blinky-velmb200.{hex,bin}: a small
application that plays a breathing pattern from a table in flash on bit 5 of
an output register. The VelmA100's table follows its code; the VelmB200's lies
at 128 KiB, past the end of a VelmA100's flash, and spans eight of its 2 KiB
pages. Run it from anywhere; the files land next to it."""

import pathlib
import struct

FLASH = 0x08000000
VECTORS = 48                   # 16 system vectors and 32 interrupts
CODE = FLASH + VECTORS * 4     # 0x080000C0
TABLE_SIZE = 0x4000            # 16 KiB of pattern
OUTPUT_REGISTER = 0x48000014   # the LED port's output data register
LED = 0x20
DELAY = 2000

# Per model: where its SRAM ends (the initial stack) and where the table lies.
MODELS = {
    # 16 KiB of SRAM; the table right after the code: the image spans three
    # 8 KiB sectors.
    "velma100": {"sram_end": 0x20004000, "table": FLASH + 0x100},
    # 32 KiB of SRAM; the table at 128 KiB, beyond a VelmA100's flash: the
    # image covers page 0 and pages 64 to 71 of 2 KiB.
    "velmb200": {"sram_end": 0x20008000, "table": FLASH + 0x20000},
}


class Thumb:
    """Just the 16-bit Thumb instructions this program needs."""

    def __init__(self, origin):
        self.origin = origin
        self.code = []          # halfwords, or (kind, ...) to fix up
        self.labels = {}
        self.literals = []

    def here(self):
        return self.origin + 2 * len(self.code)

    def label(self, name):
        self.labels[name] = self.here()

    def ldr_literal(self, rt, value):
        self.code.append(("ldr", rt, value))

    def movs(self, rd, imm):
        self.code.append(0x2000 | rd << 8 | imm)

    def adds(self, rdn, imm):
        self.code.append(0x3000 | rdn << 8 | imm)

    def subs(self, rdn, imm):
        self.code.append(0x3800 | rdn << 8 | imm)

    def cmp(self, rn, rm):
        self.code.append(0x4280 | rm << 3 | rn)

    def ldrb_reg(self, rt, rn, rm):
        self.code.append(0x5C00 | rm << 6 | rn << 3 | rt)

    def str_imm(self, rt, rn, offset):
        self.code.append(0x6000 | (offset // 4) << 6 | rn << 3 | rt)

    def b_cond(self, cond, target):
        self.code.append(("bcond", cond, target))

    def b(self, target):
        self.code.append(("b", target))

    def assemble(self):
        # Literal pool after the code, word-aligned.
        end = self.origin + 2 * len(self.code)
        pool = (end + 3) & ~3
        values = []
        for item in self.code:
            if isinstance(item, tuple) and item[0] == "ldr" and item[2] not in values:
                values.append(item[2])
        out = bytearray()
        for index, item in enumerate(self.code):
            at = self.origin + 2 * index
            if isinstance(item, int):
                word = item
            elif item[0] == "ldr":
                address = pool + 4 * values.index(item[2])
                base = (at + 4) & ~3
                assert address >= base and (address - base) % 4 == 0 and (address - base) // 4 < 256
                word = 0x4800 | item[1] << 8 | (address - base) // 4
            elif item[0] == "bcond":
                offset = self.labels[item[2]] - (at + 4)
                assert -256 <= offset < 256
                word = 0xD000 | item[1] << 8 | (offset >> 1) & 0xFF
            else:
                offset = self.labels[item[1]] - (at + 4)
                assert -2048 <= offset < 2048
                word = 0xE000 | (offset >> 1) & 0x7FF
            out += struct.pack("<H", word)
        out += b"\x00" * (pool - end)
        for value in values:
            out += struct.pack("<I", value)
        return out


NE, CC = 0x1, 0x3


def program(table_address):
    asm = Thumb(CODE)
    asm.label("reset")
    asm.ldr_literal(0, OUTPUT_REGISTER)
    asm.ldr_literal(1, table_address)
    asm.movs(2, 0)
    asm.label("next")
    asm.ldrb_reg(3, 1, 2)        # r3 = table[r2]
    asm.str_imm(3, 0, 0)         # LED port = r3
    asm.ldr_literal(4, DELAY)
    asm.label("wait")
    asm.subs(4, 1)
    asm.b_cond(NE, "wait")
    asm.adds(2, 1)
    asm.ldr_literal(5, TABLE_SIZE)
    asm.cmp(2, 5)
    asm.b_cond(CC, "next")
    asm.b("reset")
    asm.label("fault")           # NMI, HardFault and every other vector: stop here
    asm.b("fault")
    return asm.assemble(), asm.labels


def table():
    # Breathing: 64 steps of rising then falling duty, each step 64 samples.
    out = bytearray()
    for i in range(TABLE_SIZE):
        step = (i // 64) % 128
        duty = step if step < 64 else 127 - step
        out.append(LED if i % 64 < duty else 0)
    return out


def image(model):
    table_address = MODELS[model]["table"]
    code, labels = program(table_address)
    fault = labels["fault"] | 1
    vectors = [MODELS[model]["sram_end"], labels["reset"] | 1, fault, fault]
    vectors += [0] * 7 + [fault, 0, 0, fault, fault]  # reserved slots stay 0
    vectors += [fault] * (VECTORS - len(vectors))
    data = bytearray(struct.pack("<%dI" % VECTORS, *vectors)) + code
    assert FLASH + len(data) <= table_address
    data += b"\xff" * (table_address - FLASH - len(data))
    return bytes(data + table())


def record(kind, address, payload):
    body = bytes([len(payload), address >> 8 & 0xFF, address & 0xFF, kind]) + payload
    return ":" + (body + bytes([-sum(body) & 0xFF])).hex().upper() + "\r\n"


def intel_hex(data, base):
    lines = []
    upper = None
    for offset in range(0, len(data), 16):
        chunk = data[offset:offset + 16]
        if chunk == b"\xff" * len(chunk):  # the gap after the code stays unwritten
            continue
        if (base + offset) >> 16 != upper:  # each 64 KiB window has its address record
            upper = (base + offset) >> 16
            lines.append(record(4, 0, struct.pack(">H", upper)))
        lines.append(record(0, (base + offset) & 0xFFFF, chunk))
    lines.append(":00000001FF\r\n")
    return "".join(lines)


def main():
    here = pathlib.Path(__file__).resolve().parent
    for model in MODELS:
        data = image(model)
        (here / f"blinky-{model}.bin").write_bytes(data)
        (here / f"blinky-{model}.hex").write_bytes(intel_hex(data, FLASH).encode("ascii"))


if __name__ == "__main__":
    main()
