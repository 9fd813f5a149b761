#pragma once
// The independent decoders the MPEG decoder is measured against, and the ISO/IEC 11172-4
// full-accuracy bound.

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvane::audio::mp3::test {

// Interleaved float samples of a reference decoder; empty when it failed.
struct ReferenceDecode {
  std::vector<float> samples;
  int channels = 0;
};

// mpg123 -q --no-gapless -e f32 -s: every frame but an info frame, untrimmed.
ReferenceDecode DecodeWithMpg123(const corvane::test::TempDir& dir, const std::string& path,
                                 int channels);
// ffmpeg's mp3float decoder with the encoder-delay trimming switched off.
ReferenceDecode DecodeWithFfmpeg(const corvane::test::TempDir& dir, const std::string& path,
                                 int channels);

// The full-accuracy test of ISO/IEC 11172-4 over the samples where the reference's magnitude is
// below 0.999: RMS of the difference below 2^-15 / sqrt(12), largest difference at most 2^-14.
struct Accuracy {
  double rms = 0.0;
  double maximum = 0.0;
  std::size_t compared = 0;
  bool Passes() const;
};
std::string Describe(const Accuracy& accuracy);

// Compares channel `channel` of our planar output, from `offset` on, with channel `channel` of
// the interleaved reference (its channel 0 when it has one channel).
Accuracy Measure(const std::vector<float>& ours, std::size_t offset,
                 const ReferenceDecode& reference, int channel);
// Two interleaved decodes of the same layout against each other.
Accuracy MeasureReferences(const ReferenceDecode& a, const ReferenceDecode& b);

}  // namespace corvane::audio::mp3::test
