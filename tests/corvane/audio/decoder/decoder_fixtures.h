#pragma once
// Files for the FLAC and Ogg Vorbis decoder tests, made by Debian's tools (sox, flac, oggenc) or by
// libFLAC's encoder in the test's folder, the tools' own decodes of them, and byte surgery on
// headers (STREAMINFO fields, Ogg pages with their checksums recomputed).

#include <cstdint>
#include <string>
#include <vector>

#include "corvane/audio/decoder/audio_decoder.h"

#include "support/temp_dir.h"

namespace corvane::audio::test {

using corvane::test::MustRun;
using corvane::test::Quoted;

// A sox signal of that many seconds: a tone pair on the channels plus a little noise, so that the
// encoders have something to work on; written as a WAV of the given integer depth.
std::string MakeWav(const std::string& folder, const std::string& name, int channels, int bits,
                    double seconds, int rate = 44100);

// `flac` on a WAV made by MakeWav; extraArguments go to the encoder (block size, --lax ...).
std::string MakeFlac(const std::string& folder, const std::string& name, int channels, int bits,
                     double seconds, const std::string& extraArguments = "");
// libFLAC's encoder on the given interleaved integer samples (any depth FLAC allows).
std::string EncodeFlac(const std::string& folder, const std::string& name, int channels, int bits,
                       const std::vector<std::int32_t>& interleaved, int blockSize = 4096);
// `oggenc -q 5` (or the given arguments) on a WAV made by MakeWav.
std::string MakeOgg(const std::string& folder, const std::string& name, int channels,
                    double seconds, const std::string& arguments = "-q 5");

// `flac -d` of the file as interleaved signed integers of its depth; extraArguments such as -F.
std::vector<std::int32_t> FlacToolDecode(const std::string& path, int bits, int channels,
                                         const std::string& extraArguments = "");

// Byte offsets of every audio frame of a FLAC file, and the file's size at the end.
std::vector<std::uint64_t> FlacFrameOffsets(const std::string& path);

// A FLAC file of one block size with some of its bytes damaged: flac's decode of the file before
// the damage, flac -F's decode of the damaged file (interleaved integers), and the frames whose
// bytes the damage touched.
struct DamagedFlac {
  std::string path;
  int channels = 2;
  int bits = 16;
  std::uint64_t blockSize = 0;
  std::uint64_t length = 0;  // frames
  std::vector<std::int32_t> clean;
  std::vector<std::int32_t> recovered;
  std::vector<bool> damagedBlocks;  // per FLAC frame of blockSize samples
  bool IsDamaged(std::uint64_t frame) const { return damagedBlocks[frame / blockSize]; }
};
// XORs count bytes from the byte offset with the mask (or with random bytes of the seed when the
// mask is 0) into a copy of the file at the path, written as damagedPath.
DamagedFlac DamageFlac(const std::string& path, const std::string& damagedPath, int channels,
                       int bits, std::uint64_t blockSize, std::uint64_t byte, std::uint64_t count,
                       unsigned char mask, unsigned seed = 0);

// Sets bitCount bits (at most 64) at a bit offset of the STREAMINFO block's data, big-endian.
void PatchStreamInfo(std::string& bytes, int bitOffset, int bitCount, std::uint64_t value);
namespace streaminfo {
constexpr int kMaxBlockSize[2] = {16, 16};
constexpr int kSampleRate[2] = {80, 20};
constexpr int kTotalSamples[2] = {108, 36};
}  // namespace streaminfo

// The pages of an Ogg file: offsets of their headers.
std::vector<std::size_t> OggPages(const std::string& bytes);
// Recomputes the checksum of the page at the offset.
void FixOggChecksum(std::string& bytes, std::size_t page);

// Everything a decoder delivers, two planar channels, and how its Reads answered.
struct Decoded {
  std::vector<float> left;
  std::vector<float> right;
  int failedReads = 0;
};
// Reads [start, start + frames) in consecutive blocks into a two-channel view.
Decoded ReadBlocks(AudioDecoder& decoder, std::uint64_t start, std::uint64_t frames,
                   std::uint64_t block);

}  // namespace corvane::audio::test
