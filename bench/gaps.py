#!/usr/bin/env python3
"""Measures the silence at each song change of a recording of the station's test tones.

    gaps.py RECORDING --playlist-size N [--label TEXT]

RECORDING is raw s16le stereo at 44100 Hz, taken from the sink's monitor while the player played
the tones in their order (sid 1000 + k sounds at 200 + 100 k Hz, k = 1 ... 12), N to a playlist.
Each change is a song change within a playlist, a change of playlist, or a dropout inside a song
(the same song on both sides). Prints one line per change: the label, the two songs, the kind and
the silence between them in milliseconds (all 2 ms windows with no sample above the noise floor,
from the middle of one song to the middle of the next; the tones fade in and out over 20 ms, so a
seamless change has none).
"""

import argparse
import array
import sys

RATE = 44100
TONE_WINDOW = RATE // 50  # 20 ms: the zero crossings of tones 100 Hz apart differ by 4
SILENCE_WINDOW = RATE // 500  # 2 ms
NOISE_FLOOR = 64  # of 32767: about -54 dBFS
LOUD = 1000  # a window below this peak names no song
MIN_RUN = 3  # windows; a window where one song gives way to the next may read as a third


def read_recording(path):
    samples = array.array("h")
    with open(path, "rb") as recording:
        samples.frombytes(recording.read())
    if sys.byteorder != "little":
        samples.byteswap()
    frames = len(samples) // 2
    left = samples[0 : 2 * frames : 2]
    return samples, left, frames


def song_of(window):
    if max(window) < LOUD and -min(window) < LOUD:
        return 0
    crossings = sum(1 for a, b in zip(window, window[1:]) if (a < 0) != (b < 0))
    frequency = crossings / 2 / (len(window) / RATE)
    k = round((frequency - 200) / 100)
    return 1000 + k if 1 <= k <= 12 else 0


def runs_of(left, frames):
    songs = [
        song_of(left[start : start + TONE_WINDOW])
        for start in range(0, frames - TONE_WINDOW + 1, TONE_WINDOW)
    ]
    runs = []  # [sid, first window, windows]
    for index, sid in enumerate(songs):
        if sid == 0:
            continue
        if runs and runs[-1][0] == sid and runs[-1][1] + runs[-1][2] == index:
            runs[-1][2] += 1
        else:
            runs.append([sid, index, 1])
    return [run for run in runs if run[2] >= MIN_RUN]


def silence_ms(samples, first_frame, end_frame):
    silent = 0
    for start in range(first_frame, end_frame - SILENCE_WINDOW + 1, SILENCE_WINDOW):
        window = samples[2 * start : 2 * (start + SILENCE_WINDOW)]
        if max(window) <= NOISE_FLOOR and -min(window) <= NOISE_FLOOR:
            silent += 1
    return silent * SILENCE_WINDOW * 1000 / RATE


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("recording")
    parser.add_argument("--playlist-size", type=int, required=True)
    parser.add_argument("--label", default="")
    options = parser.parse_args()

    samples, left, frames = read_recording(options.recording)
    runs = runs_of(left, frames)
    if len(runs) < 2:
        print(f"{options.label}\tno song change recorded", file=sys.stderr)
        return 1
    for before, after in zip(runs, runs[1:]):
        # The station hands out the tones in order, playlist_size to an answer.
        if after[0] == before[0]:
            kind = "dropout"
        elif (before[0] - 1000) % options.playlist_size == 0:
            kind = "playlist"
        else:
            kind = "song"
        first = (before[1] + before[2] // 2) * TONE_WINDOW
        end = (after[1] + after[2] // 2) * TONE_WINDOW
        expected = 1001 + (before[0] - 1000) % 12
        note = "" if after[0] in (expected, before[0]) else f"\t{expected} should follow"
        print(
            f"{options.label}\t{before[0]}->{after[0]}\t{kind}\t"
            f"{silence_ms(samples, first, end):.1f}{note}"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
