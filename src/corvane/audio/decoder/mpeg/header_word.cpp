/*
 * Derives from a header word the numbers that size a frame and its parts. IsValidHeaderWord has to
 * accept a word before its rates or frame size are asked for: a layer field of 0 would index past
 * kBitRates, and sample-rate index 3 gives a rate of 0, by which HeaderFrameSize would divide.
 */
#include "corvane/audio/decoder/mpeg/header_word.h"

namespace corvane::audio::mp3 {
namespace {

// kbit/s by [version][layer - 1][index] (ISO/IEC 11172-3, ISO/IEC 13818-3).
constexpr int kBitRates[2][3][16] = {
    {// MPEG-2
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {// MPEG-1
     {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}}};

constexpr int kSampleRates[2][4] = {{22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};

}  // namespace

bool IsValidHeaderWord(std::uint32_t word) {
  if ((word & 0xffe00000u) != 0xffe00000u) return false;
  // With bit 20 set, bit 19 alone tells MPEG-1 from MPEG-2, which is what HeaderVersion relies on.
  if (((word >> 20) & 1u) == 0) return false;
  if (((word >> 17) & 3u) == 0) return false;
  if (HeaderSampleRateIndex(word) == 3) return false;
  if ((word & 3u) == 2) return false;
  const int bitRateIndex = HeaderBitRateIndex(word);
  return bitRateIndex != 0 && bitRateIndex != 15;
}

int HeaderBitRate(std::uint32_t word) {
  return kBitRates[HeaderVersion(word)][HeaderLayer(word) - 1][HeaderBitRateIndex(word)] * 1000;
}

int SampleRateOf(int version, int sampleRateIndex) {
  return kSampleRates[version & 1][sampleRateIndex & 3];
}

int HeaderSampleRate(std::uint32_t word) {
  return SampleRateOf(HeaderVersion(word), HeaderSampleRateIndex(word));
}

int HeaderFrameSize(std::uint32_t word) {
  const int bitRate = HeaderBitRate(word);
  const int rate = HeaderSampleRate(word);
  const int padding = HeaderPadding(word);
  if (HeaderLayer(word) == 1) return (12 * bitRate / rate + padding) * 4;
  // 128 kbit/s at 44100 Hz gives 417, or 418 with padding.
  int size = 144 * bitRate / rate;
  // Half the samples need half the bytes, but the padding byte stays whole, so it is added
  // afterwards.
  if (HeaderLayer(word) == 3 && HeaderVersion(word) == 0) size /= 2;
  return size + padding;
}

int SamplesPerFrame(int version, int layer) {
  if (layer == 1) return 384;
  if (layer == 3 && version == 0) return 576;
  return 1152;
}

int SideInfoSize(int version, int mode) {
  const bool single = mode == 3;
  if (version == 1) return single ? 17 : 32;
  return single ? 9 : 17;
}

bool AreConsistentHeaders(std::uint32_t a, std::uint32_t b) {
  return HeaderVersion(a) == HeaderVersion(b) && HeaderLayer(a) == HeaderLayer(b) &&
         HeaderSampleRateIndex(a) == HeaderSampleRateIndex(b);
}

}  // namespace corvane::audio::mp3
