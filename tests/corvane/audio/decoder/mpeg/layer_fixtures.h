#pragma once
// What the Layer I and II tests share: files made by twolame and ffmpeg, our decode and the
// reference decodes (mpg123, ffmpeg) of a file as interleaved stereo floats, the ISO/IEC 11172-4
// full-accuracy measure, and a writer of Layer I and II frames from chosen values.

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvane::audio::mp3::test {

using corvane::test::MustRun;
using corvane::test::Quoted;

// Two seconds of two tones on the channels plus pink noise, as a 16-bit WAV.
std::string MakeSource(const std::string& folder, const std::string& name, int rate, int channels);

// Interleaved two-channel output of our decoder (a single-channel stream gives equal pairs).
std::vector<float> DecodeOurs(const std::string& path);
// mpg123 --no-gapless -e f32, and ffmpeg -c:a mp2float (or mp1float), each widened to two
// interleaved channels like ours.
std::vector<float> DecodeMpg123(const std::string& path);
std::vector<float> DecodeFfmpeg(const std::string& path, const std::string& codec);

// ISO/IEC 11172-4 full accuracy over the samples where the reference's magnitude is below 0.999:
// RMS of the difference below 2^-15 / sqrt(12) and no difference above 2^-14.
struct Accuracy {
  double rms = 0;
  double maximum = 0;
  bool Within() const;
};
Accuracy Measure(const std::vector<float>& ours, const std::vector<float>& reference,
                 std::size_t first = 0, std::size_t end = SIZE_MAX);

// MSB-first bit writer for fabricated frames.
class BitWriter {
 public:
  void Put(std::uint32_t value, int bits);
  // Pads with zero bits to the given total size in bytes.
  std::vector<std::uint8_t> Finish(std::size_t bytes);
  std::size_t BitCount() const { return bits_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t bits_ = 0;
};

// The four header bytes of an MPEG-1 frame.
std::uint32_t HeaderWord(int layer, int bitRateIndex, int sampleRateIndex, int mode,
                         int modeExtension, bool crc, int padding = 0);

}  // namespace corvane::audio::mp3::test
