/*
 * Renders a song to mono float samples. A song without notes becomes a plain tone. Otherwise each
 * note adds three harmonics, shaped by an attack, a release and an exponential decay, and the mix
 * is scaled down when its peak exceeds 0.7.
 */
#include "AudioSynth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace station {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

void renderTone(double frequency, std::vector<float> &out) {
    // Short fades keep the ends free of clicks that would smear the spectrum.
    const size_t fade = kSampleRate / 50;
    // At 44100 Hz the fade is 882 samples. Gain rises from 0 at the first sample to 0.5 at sample
    // 882, and falls the same way toward the end.
    for (size_t i = 0; i < out.size(); ++i) {
        double gain = 0.5;
        gain *= std::min(
            {1.0, static_cast<double>(i) / fade, static_cast<double>(out.size() - i) / fade});
        out[i] = static_cast<float>(gain * std::sin(kTwoPi * frequency * i / kSampleRate));
    }
}

void renderNote(const Note &note, std::vector<float> &out) {
    const size_t begin = static_cast<size_t>(note.start * kSampleRate);
    const size_t count = static_cast<size_t>(note.length * kSampleRate);
    const double attack = 0.015 * kSampleRate;
    const double release = 0.03 * kSampleRate;
    const double decay = 0.6 * note.length * kSampleRate;
    // Samples past the song's end are dropped, so a note running over the end is cut off.
    // Overlapping notes add together.
    for (size_t i = 0; i < count && begin + i < out.size(); ++i) {
        double envelope =
            std::min({1.0, i / attack, (count - i) / release}) * std::exp(-(i / decay));
        double phase = kTwoPi * note.frequency * i / kSampleRate;
        double wave = std::sin(phase) + 0.3 * std::sin(2 * phase) + 0.12 * std::sin(3 * phase);
        out[begin + i] += static_cast<float>(note.gain * envelope * wave);
    }
}

}  // namespace

std::vector<float> synthesize(const Song &song) {
    std::vector<float> out(static_cast<size_t>(song.seconds) * kSampleRate, 0.0f);
    if (song.notes.empty()) {
        renderTone(song.toneHz, out);
        return out;
    }
    for (const Note &note : song.notes) {
        renderNote(note, out);
    }
    float peak = 0;
    for (float sample : out) {
        peak = std::max(peak, std::fabs(sample));
    }
    // The tone path has already returned at 0.5. A note mix peaking above 0.7 is scaled so that
    // its peak becomes exactly 0.7; quieter mixes are left as they are.
    if (peak > 0.7f) {
        for (float &sample : out) {
            sample *= 0.7f / peak;
        }
    }
    return out;
}

}  // namespace station
