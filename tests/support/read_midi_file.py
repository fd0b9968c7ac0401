"""Reads a Standard MIDI File with mido, strictly (no clipping: a bad byte
raises), and prints its events one per line: the absolute time in ticks, the
kind (message, sysex, escape or meta) and the bytes in hex. The first line is
"format TRACKS TICKS_PER_QUARTER TEMPO".

mido takes every F7 event for the body of a system-exclusive message and
refuses its bytes when they are status bytes (real-time, system common), so
F7 events alone are read here, from the file's own bytes at the place mido
has reached; everything else is mido's.

usage: read_midi_file.py FILE
"""
import sys

import mido
from mido.midifiles import midifiles

_read_sysex = midifiles.read_sysex


class Escape:
    """An F7 event: bytes sent as they are."""

    def __init__(self, data, delta):
        self.data = data
        self.time = delta
        self.is_meta = False
        self.type = "escape"


def read_sysex(infile, delta, clip=False):
    # The status byte was the last byte read.
    infile.seek(-1, 1)
    status = midifiles.read_byte(infile)
    if status == 0xF0:
        return _read_sysex(infile, delta, clip)
    length = midifiles.read_variable_int(infile)
    return Escape(midifiles.read_bytes(infile, length), delta)


midifiles.read_sysex = read_sysex


def main():
    midi = mido.MidiFile(sys.argv[1], clip=False)
    tempo = 500000
    out = [f"{midi.type} {len(midi.tracks)} {midi.ticks_per_beat}"]
    for track in midi.tracks:
        now = 0
        ended = False
        for msg in track:
            if ended:
                raise ValueError("an event after the end of the track")
            now += msg.time
            if isinstance(msg, Escape):
                out.append(f"{now} escape " + " ".join(f"{b:02X}" for b in msg.data))
            elif msg.is_meta:
                if msg.type == "set_tempo":
                    tempo = msg.tempo
                ended = msg.type == "end_of_track"
                out.append(f"{now} meta {msg.type}")
            elif msg.type == "sysex":
                out.append(f"{now} sysex " + " ".join(f"{b:02X}" for b in msg.bytes()))
            else:
                out.append(f"{now} message " + " ".join(f"{b:02X}" for b in msg.bytes()))
        if not ended:
            raise ValueError("a track without its end")
    out[0] += f" {tempo}"
    print("\n".join(out))


main()
