/*
 * Carries test audio from sox through an audio source to a measured number. MakeSoxSignal runs sox
 * and splits its interleaved output into a Signal; MakeSample copies a Signal into an audio cache
 * in chunks; Render pulls blocks from a source the caller has already set up and gives a Signal
 * back. PeakFrequency writes one channel to a file and has Measure run the Python script on it.
 * The steps hand data on through files with fixed names in the caller's temporary directory, so
 * calls that share a directory must not overlap.
 */
#pragma once
// Signals for the Vorn tests: made by sox as raw 32-bit floats, held as samples in an audio cache,
// rendered through a source in host blocks, and measured by numpy (/usr/bin/python3).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/sample_definition.h"
#include "corvane/audio/sampler/voice_audio_source.h"
#include "support/temp_dir.h"

namespace corvane::audio::test {

// Planar stereo audio and its rate.
struct Signal {
  // Frames per second. It travels with the samples as a label; nothing here resamples to it.
  double rate = 0.0;
  std::vector<float> left;
  std::vector<float> right;
  // Counts the left channel alone, while MakeSample reads as many frames from the right, so both
  // must have the same length.
  std::size_t frames() const { return left.size(); }
};

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<float> ReadFloats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Whole floats only: 10 bytes give 2 values and the last 2 bytes are dropped.
  std::vector<float> values(bytes.size() / sizeof(float));
  // Copied as bytes, because the char buffer may not be read through a float pointer.
  std::copy(bytes.begin(),
            bytes.begin() + static_cast<std::ptrdiff_t>(values.size() * sizeof(float)),
            reinterpret_cast<char*>(values.data()));
  return values;
}

inline void WriteFloats(const std::string& path, const std::vector<float>& values) {
  std::ofstream out(path, std::ios::binary);
  // Writes the host's own byte order, while the measurement script loads '<f4', so the two agree
  // on a little-endian host.
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(float)));
}

// Runs sox with `effects` after "-n" and makes a stereo signal of its raw float output.
inline Signal MakeSoxSignal(const corvane::test::TempDir& dir, double rate,
                            const std::string& synth) {
  // Each call overwrites this file; the signal returned is held in memory and does not depend on
  // it afterwards.
  const std::string path = dir / "sox.f32";
  // -D turns dithering off and -R keeps sox's random numbers repeatable, so noise comes out the
  // same on each run. `synth` stays unquoted because the shell must split it into separate effect
  // arguments.
  const std::string command = "sox -D -R -n -r " + std::to_string(static_cast<int>(rate)) +
                              " -c 2 -e floating-point -b 32 -t raw '" + path + "' " + synth;
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. After a
  // failure the code goes on with whatever the file holds.
  EXPECT_EQ(corvane::test::Run(command), 0) << command;
  const std::vector<float> interleaved = ReadFloats(path);
  Signal signal;
  signal.rate = rate;
  // Takes whole left-right pairs; an odd float at the end is left out.
  for (std::size_t i = 0; i + 1 < interleaved.size(); i += 2) {
    signal.left.push_back(interleaved[i]);
    signal.right.push_back(interleaved[i + 1]);
  }
  return signal;
}

inline std::shared_ptr<AudioCacheSample> MakeSample(const Signal& signal) {
  const std::uint64_t frames = signal.frames();
  auto cache = std::make_shared<AudioCache>("vorn", signal.rate, frames, 0, 8192);
  AudioBuffer chunk(2, 8192);
  for (std::uint64_t first = 0; first < frames; first += 8192) {
    // For 200000 frames, 24 full chunks cover 196608 and the last one holds 3392.
    const std::uint64_t count = std::min<std::uint64_t>(8192, frames - first);
    std::copy_n(signal.left.begin() + static_cast<std::ptrdiff_t>(first), count,
                chunk.GetChannel(0));
    std::copy_n(signal.right.begin() + static_cast<std::ptrdiff_t>(first), count,
                chunk.GetChannel(1));
    // The chunk buffer is reused, so after a short last copy its end still holds old frames; the
    // view of `count` frames keeps them out of the cache.
    cache->GetAudioChunkCache().Write(
        first, AudioBufferView::FrameRange(AudioBufferView(chunk), 0, count));
  }
  return std::make_shared<AudioCacheSample>(cache, GetDefaultSampleDefinition());
}

// Renders `frames` frames in host blocks of `block` frames.
inline Signal Render(VoiceAudioSource& source, std::uint64_t frames, double rate,
                     std::uint64_t block = 512) {
  AudioBuffer out(2, frames);
  const AudioBufferView all(out);
  for (std::uint64_t done = 0; done < frames; done += block) {
    // The source writes straight into its window of the full-length buffer. The last window is cut
    // to fit: 1000 frames in blocks of 512 are rendered as 512 and 488. A block of 0 would never
    // end the loop.
    source.Render(AudioBufferView::FrameRange(all, done, std::min(block, frames - done)));
  }
  Signal signal;
  signal.rate = rate;
  signal.left.assign(out.GetChannel(0), out.GetChannel(0) + frames);
  signal.right.assign(out.GetChannel(1), out.GetChannel(1) + frames);
  return signal;
}

// Measurements by numpy and scipy on raw float files.
constexpr const char* kMeasureScript = R"(
import sys
import numpy as np

def load(path, first, count):
    x = np.fromfile(path, dtype='<f4').astype(np.float64)
    return x[first:first + count] if count > 0 else x[first:]

mode = sys.argv[1]
if mode == 'peak':
    # The strongest tone: Hann window, 4x zero padding, parabola through the log magnitudes.
    x = load(sys.argv[2], int(sys.argv[4]), int(sys.argv[5]))
    rate = float(sys.argv[3])
    n = 1 << (int(np.ceil(np.log2(len(x)))) + 2)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)), n))
    k = int(np.argmax(spectrum[1:-1])) + 1
    a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-300)
    d = 0.5 * (a - c) / (a - 2 * b + c)
    print(repr((k + d) * rate / n))
elif mode == 'bands':
    # The largest difference of third-octave levels (dB) between two signals, 100 Hz to 12.5 kHz.
    from scipy.signal import welch
    rate = float(sys.argv[4])
    x = load(sys.argv[2], int(sys.argv[5]), int(sys.argv[6]))
    y = load(sys.argv[3], int(sys.argv[7]), int(sys.argv[8]))
    f, px = welch(x, rate, nperseg=4096)
    f, py = welch(y, rate, nperseg=4096)
    worst = 0.0
    for i in range(-10, 12):
        centre = 1000.0 * 2.0 ** (i / 3.0)
        band = (f >= centre * 2 ** (-1 / 6)) & (f < centre * 2 ** (1 / 6))
        difference = 10 * np.log10(px[band].sum() / py[band].sum())
        sys.stderr.write('%.0f Hz: %.2f dB\n' % (centre, difference))
        worst = max(worst, abs(difference))
    print(repr(worst))
)";

// Runs the measurement script with `arguments` and answers the number it prints (NaN on failure).
inline double Measure(const corvane::test::TempDir& dir, const std::string& arguments) {
  const std::string script = dir / "measure.py";
  corvane::test::WriteFile(script, kMeasureScript);
  const std::string result = dir / "result.txt";
  // Only standard output goes to the result file, so the per-band lines that the script sends to
  // standard error do not mix with the number.
  const std::string command =
      "/usr/bin/python3 '" + script + "' " + arguments + " > '" + result + "'";
  EXPECT_EQ(corvane::test::Run(command), 0) << command;
  const std::string text = corvane::test::ReadFile(result);
  // The shell creates the result file even if the script fails, so an empty file means no answer.
  // The NaN then fails ordinary comparisons in the calling test.
  return text.empty() ? std::nan("") : std::stod(text);
}

// The frequency (Hz) of the strongest tone in `count` frames of x from `first`.
inline double PeakFrequency(const corvane::test::TempDir& dir, const std::vector<float>& x,
                            double rate, std::size_t first, std::size_t count) {
  WriteFloats(dir / "peak.f32", x);
  // The order must match the script's sys.argv: mode, file, rate, first, count. A count of 0 means
  // up to the end of the file.
  return Measure(dir, "peak '" + (dir / "peak.f32") + "' " + std::to_string(rate) + " " +
                          std::to_string(first) + " " + std::to_string(count));
}

// Positive when `frequency` is the higher: 880 against 440 gives 1200, one octave. Both must be
// above zero.
inline double Cents(double frequency, double reference) {
  return 1200.0 * std::log2(frequency / reference);
}

}  // namespace corvane::audio::test
