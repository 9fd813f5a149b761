/*
 * Turns Layer III frames into frequency lines, transforms them into subband samples and passes
 * these to the synthesis filters. Side information comes from the frame itself, but scale factors
 * and Huffman values come from a bit reservoir that spans frames, so frames are decoded in stream
 * order, with Reposition after a jump. In a granule, both channels are unpacked and requantised
 * first, because stereo processing mixes them; each channel then goes through reordering, alias
 * reduction, the hybrid transform and synthesis, in that order. The reservoir, the overlap, the
 * filters and the integer values with their counts carry over from one frame to the next.
 */
#include "corvane/audio/decoder/mpeg/layer_three_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "corvane/audio/decoder/mpeg/float_vectors.h"
#include "corvane/audio/decoder/mpeg/huffman_tables.h"
#include "corvane/audio/decoder/mpeg/layer_three_tables.h"

namespace corvane::audio::mp3 {
namespace {

using layer3::GetTables;
using layer3::kBands;
using layer3::kMaxQuantised;

// Scales both mid/side sums so that the energy of the pair is kept: m = s = 1 gives left 1.414 and
// right 0, energy 2 on both sides.
constexpr float kInverseRoot2 = 0.70710678118654752440f;

// xr[line] = sign(x) |x|^(4/3) gain for the values x = v[line] of lines [line, end), the power
// and the product in double precision, magnitudes limited to kMaxQuantised; four lines side by side
// where the band holds them, each exactly as alone.
[[gnu::always_inline]] inline void RequantiseLinesBody(const double* power43, const int* v,
                                                       float* xr, int line, int end, double gain) {
  typedef std::int32_t Int4 __attribute__((vector_size(16)));
  typedef double Double4 __attribute__((vector_size(32)));
  for (; line + 4 <= end; line += 4) {
    Int4 x;
    std::memcpy(&x, v + line, sizeof(x));
    Int4 magnitude = x < 0 ? -x : x;
    // The limit keeps the lookups below inside the power table. It works on the magnitude, so
    // -9,000 and 9,000 are limited alike and the sign is put back afterwards.
    magnitude = magnitude > kMaxQuantised ? kMaxQuantised : magnitude;
    const Double4 powers = {power43[magnitude[0]], power43[magnitude[1]], power43[magnitude[2]],
                            power43[magnitude[3]]};
    const Float4 value = __builtin_convertvector(powers * gain, Float4);
    Int4 bits;
    std::memcpy(&bits, &value, sizeof(bits));
    // A negative lane compares as all ones, so the mask leaves just the sign bit there and the xor
    // negates the product. For v = -8 and gain 0.5: 8^(4/3) = 16, times 0.5 is 8, and the flipped
    // sign gives -8.
    bits ^= (x < 0) & static_cast<std::int32_t>(0x80000000u);
    std::memcpy(xr + line, &bits, sizeof(bits));
  }
  // The last one to three lines of a band, or all of a band narrower than four. The rounding to
  // float comes after the product here too, so a line's result does not depend on which loop
  // handled it.
  for (; line < end; ++line) {
    const int x = v[line];
    const int magnitude = std::min(x < 0 ? -x : x, kMaxQuantised);
    const float value = static_cast<float>(power43[magnitude] * gain);
    xr[line] = x < 0 ? -value : value;
  }
}

CORVANE_VECTOR_DISPATCH(void, RequantiseLines,
                        (const double* power43, const int* v, float* xr, int line, int end,
                         double gain),
                        (power43, v, xr, line, end, gain))

// The alias-reduction butterflies between subbands sb - 1 and sb for sb in [1, last): the eight
// lines below each boundary (in reverse) and the eight above side by side.
[[gnu::always_inline]] inline void AliasButterfliesBody(const layer3::Tables& t, float* spectrum,
                                                        int last) {
  const Float8 cs = Load8(t.aliasCs);
  const Float8 ca = Load8(t.aliasCa);
  for (int sb = 1; sb < last; ++sb) {
    float* below = spectrum + 18 * sb - 8;
    float* above = spectrum + 18 * sb;
    // Reversed so that lane 0 is the line next to the boundary, as it is in the upper half;
    // mirrored lines then share one coefficient pair. Both halves are loaded before either is
    // stored, since each result needs both old values.
    const Float8 bu = __builtin_shufflevector(Load8(below), Load8(below), 7, 6, 5, 4, 3, 2, 1, 0);
    const Float8 bd = Load8(above);
    const Float8 lower = bu * cs - bd * ca;
    Store8(below, __builtin_shufflevector(lower, lower, 7, 6, 5, 4, 3, 2, 1, 0));
    Store8(above, bd * cs + bu * ca);
  }
}

CORVANE_VECTOR_DISPATCH(void, AliasButterflies,
                        (const layer3::Tables& t, float* spectrum, int last), (t, spectrum, last))

bool IsShort(const LayerThreeDecoder::GranuleChannel& info) {
  return info.windowSwitching != 0 && info.blockType == 2;
}

}  // namespace

// A two-channel stream without a second filter is set up as one channel, and DecodeFrame then
// turns down its two-channel frames. The band tables of version 1 follow three others: rate index
// 1 selects table 4 for version 1 and table 1 otherwise. The filters are held by pointer and must
// outlive the decoder.
LayerThreeDecoder::LayerThreeDecoder(const StreamFormat& format, SynthesisFilter& filter0,
                                     SynthesisFilter* filter1)
    : format_(format),
      channels_(format.channels == 2 && filter1 != nullptr ? 2 : 1),
      granules_(format.version == 1 ? 2 : 1),
      rateTable_(format.version == 1 ? 3 + format.sampleRateIndex : format.sampleRateIndex),
      filters_{&filter0, filter1} {
  // ReadHuffman clears only what the previous granule wrote, so the values have to start out as
  // zero.
  for (auto& values : values_) values.fill(0);
  for (auto& overlap : overlap_) overlap.fill(0.0f);
  GetTables();
}

// Drops what earlier frames left behind, for use when the next frame does not follow the last one.
// frameStart_ is a byte position in the reservoir's count, so the two are reset together. The
// integer values may stay: their counts still tell ReadHuffman what to clear.
void LayerThreeDecoder::Reposition() {
  reservoir_.Clear();
  frameStart_ = 0;
  for (auto& overlap : overlap_) overlap.fill(0.0f);
  filters_[0]->Reset();
  if (filters_[1] != nullptr) filters_[1]->Reset();
}

// Reads the fields strictly in bitstream order, since each width shifts what follows; the reader
// must stand at the start of the side information. Returns false for a reserved block type or when
// the frame ends too early, and side_ is then only partly filled.
bool LayerThreeDecoder::ReadSideInfo(FrameReader& reader, const FrameHeader& header, int channels) {
  const bool mpeg1 = header.version == 1;
  // Fields that a frame does not carry, such as the subblock gains of a long block, must not keep
  // the last frame's values.
  side_ = SideInfo();
  side_.mainDataBegin = static_cast<int>(reader.GetBits(mpeg1 ? 9 : 8));
  side_.privateBits =
      static_cast<int>(reader.GetBits(mpeg1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2)));
  if (mpeg1) {
    for (int ch = 0; ch < channels; ++ch) {
      // One flag for each of the four band groups in ReadScaleFactors; a set flag lets granule 1
      // reuse the scale factors of granule 0.
      for (int band = 0; band < 4; ++band)
        side_.scfsi[ch][band] = static_cast<int>(reader.GetBits(1));
    }
  }
  for (int gr = 0; gr < granules_; ++gr) {
    for (int ch = 0; ch < channels; ++ch) {
      GranuleChannel& g = side_.granules[gr][ch];
      g.part23Length = static_cast<int>(reader.GetBits(12));
      g.bigValues = static_cast<int>(reader.GetBits(9));
      g.globalGain = static_cast<int>(reader.GetBits(8));
      g.scalefacCompress = static_cast<int>(reader.GetBits(mpeg1 ? 4 : 9));
      g.windowSwitching = static_cast<int>(reader.GetBits(1));
      if (g.windowSwitching != 0) {
        g.blockType = static_cast<int>(reader.GetBits(2));
        g.mixedBlock = static_cast<int>(reader.GetBits(1));
        g.tableSelect[0] = static_cast<int>(reader.GetBits(5));
        g.tableSelect[1] = static_cast<int>(reader.GetBits(5));
        g.tableSelect[2] = 0;
        for (int w = 0; w < 3; ++w) g.subblockGain[w] = static_cast<int>(reader.GetBits(3));
        // Window switching with block type 0 is a reserved combination.
        if (g.blockType == 0) return false;
        g.region0Count = g.blockType == 2 && g.mixedBlock == 0 ? 8 : 7;
        // The counts sum to 20, so ReadHuffman finds the end of region 1 at band boundary 20 + 2 =
        // 22, the top of the spectrum.
        g.region1Count = 20 - g.region0Count;
      } else {
        for (int r = 0; r < 3; ++r) g.tableSelect[r] = static_cast<int>(reader.GetBits(5));
        g.region0Count = static_cast<int>(reader.GetBits(4));
        g.region1Count = static_cast<int>(reader.GetBits(3));
        g.blockType = 0;
      }
      // Outside version 1 the flag is not sent; ReadScaleFactorsLsf derives it from
      // scalefacCompress.
      if (mpeg1) g.preflag = static_cast<int>(reader.GetBits(1));
      g.scalefacScale = static_cast<int>(reader.GetBits(1));
      g.count1TableSelect = static_cast<int>(reader.GetBits(1));
    }
  }
  // One check at the end covers all the reads above, so no field may be used before this result is
  // known.
  return !reader.Overrun();
}

// Returns 0 for a frame that is skipped, -1 when its main data cannot be reached in the reservoir,
// and otherwise the samples of all channels together: two granules of two channels give 2 x 2 x
// 576 = 2,304.
int LayerThreeDecoder::DecodeFrame(FrameReader& reader, FrameHeader& header, float* outputs[2]) {
  if (reader.IsInfoFrame()) return 0;
  // Band tables, granule count and filters were chosen for the stream at construction, so a frame
  // of another version or channel count cannot be decoded with them.
  if (header.Channels() != channels_ || header.version != format_.version) return 0;
  if (!ReadSideInfo(reader, header, channels_)) return 0;

  const int offset = (header.HasCrc() ? 2 : 0) + SideInfoSize(header.version, header.mode);
  // Limits the main data to the bytes the frame body really has after the CRC and the side
  // information; a body shorter than those gives 0, not a negative size.
  const int size = std::max(0, std::min(header.mainDataSize, header.bodySize - offset));
  reservoir_.Append(reader.Body() + offset, size);

  // The frame's main data begins main_data_begin bytes before its own bytes; it must not reach
  // back before the bytes held or into data the previous granules have already read.
  const std::int64_t start = frameStart_ - side_.mainDataBegin;
  // Updated after start is computed and before the early return, so that a frame that fails still
  // leaves its bytes and the right origin to the next. With 1,000 bytes appended before,
  // main_data_begin 100 and 300 new bytes, start is 900 and the next frame counts from 1,300.
  frameStart_ = reservoir_.Appended();
  if (start < reservoir_.Oldest() || start < reservoir_.ConsumedBytes()) return -1;
  reservoir_.SetBitPosition(start * 8);

  for (int gr = 0; gr < granules_; ++gr) {
    bool silent = false;
    for (int ch = 0; ch < channels_; ++ch) {
      // part23Length counts the scale factors and the Huffman data together, so the end of the
      // channel's data is measured from here.
      const std::int64_t part2Start = reservoir_.BitPosition();
      if (header.version == 1) {
        ReadScaleFactors(gr, ch);
      } else {
        // In joint stereo with the intensity bit set, the second channel's scale factors hold
        // stereo positions and their lengths are packed by other rules.
        const bool intensityChannel =
            ch == 1 && header.mode == 1 && (header.modeExtension & 1) != 0;
        ReadScaleFactorsLsf(ch, intensityChannel);
      }
      if (!ReadHuffman(gr, ch, part2Start)) silent = true;
      // The next channel starts at the declared length whatever was read, which skips padding and
      // stops a decoding error from shifting the data that follows. Requantise still runs after a
      // failure: with no non-zero values it just clears the spectrum.
      reservoir_.SetBitPosition(part2Start + side_.granules[gr][ch].part23Length);
      Requantise(gr, ch);
    }
    // One bad channel silences both, since stereo processing would spread it. The granule still
    // passes through the transform and the filters, so the overlap of the last one is played out
    // and the sample count stays whole.
    if (silent) {
      for (int ch = 0; ch < channels_; ++ch) {
        spectrum_[ch].fill(0.0f);
        values_[ch].fill(0);
        valueCount_[ch] = 0;
        nonZeroEnd_[ch] = 0;
      }
    }
    float* spectra[2] = {spectrum_[0].data(), spectrum_[1].data()};
    // The result goes to separate buffers because intensity coding still needs channel 0 as it was
    // before the mid/side step.
    if (channels_ == 2) {
      Stereo(gr, header);
      spectra[0] = stereo_[0].data();
      spectra[1] = stereo_[1].data();
    }
    for (int ch = 0; ch < channels_; ++ch) {
      const GranuleChannel& info = side_.granules[gr][ch];
      Reorder(info, spectra[ch]);
      AliasReduce(info, spectra[ch]);
      Hybrid(info, ch, spectra[ch]);
      Synthesize(ch, spectra[ch], outputs);
    }
  }
  return granules_ * channels_ * 576;
}

// Version 1 only: the table turns scalefacCompress into two bit lengths, slen1 for the lower bands
// and slen2 for the upper. Bands without a transmitted factor are set to 0, as scale_ outlives the
// granule.
void LayerThreeDecoder::ReadScaleFactors(int granule, int channel) {
  const GranuleChannel& g = side_.granules[granule][channel];
  ScaleFactors& sf = scale_[channel];
  const int slen1 = layer3::kSlen[0][g.scalefacCompress & 15];
  const int slen2 = layer3::kSlen[1][g.scalefacCompress & 15];
  if (IsShort(g)) {
    if (g.mixedBlock != 0) {
      // Eight long bands cover the first 36 lines of a mixed block, so its short bands start at 3
      // and not at 0.
      for (int b = 0; b < 8; ++b) sf.longBands[b] = static_cast<int>(reservoir_.GetBits(slen1));
      for (int b = 3; b < 6; ++b) {
        for (int w = 0; w < 3; ++w)
          sf.shortBands[b][w] = static_cast<int>(reservoir_.GetBits(slen1));
      }
    } else {
      for (int b = 0; b < 6; ++b) {
        for (int w = 0; w < 3; ++w)
          sf.shortBands[b][w] = static_cast<int>(reservoir_.GetBits(slen1));
      }
    }
    for (int b = 6; b < 12; ++b) {
      for (int w = 0; w < 3; ++w) sf.shortBands[b][w] = static_cast<int>(reservoir_.GetBits(slen2));
    }
    for (int w = 0; w < 3; ++w) sf.shortBands[12][w] = 0;
    return;
  }
  // The groups are bands 0-5, 6-10, 11-15 and 16-20; the first two use slen1, the others slen2.
  static const int kGroups[5] = {0, 6, 11, 16, 21};
  for (int group = 0; group < 4; ++group) {
    // Skipping the read is enough to share the factors: scale_ still holds those of granule 0. No
    // bits are sent for a shared group.
    if (granule == 1 && side_.scfsi[channel][group] != 0) continue;
    const int slen = group < 2 ? slen1 : slen2;
    for (int b = kGroups[group]; b < kGroups[group + 1]; ++b) {
      sf.longBands[b] = static_cast<int>(reservoir_.GetBits(slen));
    }
  }
  sf.longBands[21] = 0;
  sf.longBands[22] = 0;
}

// For the low sampling frequencies, scalefacCompress packs up to four bit lengths and its range
// selects how. Handles granule 0 alone, since these versions have one granule. Lengths are worked
// out first, then the values are read into one flat list, then dealt out to the bands.
void LayerThreeDecoder::ReadScaleFactorsLsf(int channel, bool intensityChannel) {
  GranuleChannel& g = side_.granules[0][channel];
  ScaleFactors& sf = scale_[channel];
  int slen[4] = {0, 0, 0, 0};
  int row = 0;
  int compress = g.scalefacCompress;
  g.preflag = 0;
  if (!intensityChannel) {
    if (compress < 400) {
      // Example: 250 gives 250 >> 4 = 15, so lengths 3 and 0, then 250 & 15 = 10, so 2, and 250 &
      // 3 = 2.
      slen[0] = (compress >> 4) / 5;
      slen[1] = (compress >> 4) % 5;
      slen[2] = (compress & 15) >> 2;
      slen[3] = compress & 3;
      row = 0;
    } else if (compress < 500) {
      compress -= 400;
      slen[0] = (compress >> 2) / 5;
      slen[1] = (compress >> 2) % 5;
      slen[2] = compress & 3;
      row = 1;
    } else {
      compress -= 500;
      slen[0] = compress / 3;
      slen[1] = compress % 3;
      // This range means that the high bands get the preset boost; Requantise picks it up through
      // the flag, so scale factors must be read before it runs.
      g.preflag = 1;
      row = 2;
    }
  } else {
    // The low bit is no part of the lengths: IntensityLine uses it to choose the table of
    // intensity steps. Example: 301 becomes 150, and 150 / 36 = 4, 6 / 6 = 1 and 6 % 6 = 0 are the
    // lengths.
    compress >>= 1;
    if (compress < 180) {
      slen[0] = compress / 36;
      slen[1] = (compress % 36) / 6;
      slen[2] = (compress % 36) % 6;
      row = 3;
    } else if (compress < 244) {
      compress -= 180;
      slen[0] = (compress % 64) >> 4;
      slen[1] = (compress % 16) >> 2;
      slen[2] = compress % 4;
      row = 4;
    } else {
      compress -= 244;
      slen[0] = compress / 3;
      slen[1] = compress % 3;
      row = 5;
    }
  }
  const int block = IsShort(g) ? (g.mixedBlock != 0 ? 2 : 1) : 0;
  int values[40] = {};
  int count = 0;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < layer3::kBandsPerSlen[row][block][i] && count < 40; ++j) {
      // A length of 0 stands for factors of 0 and takes no bits from the stream.
      values[count++] = slen[i] > 0 ? static_cast<int>(reservoir_.GetBits(slen[i])) : 0;
    }
  }
  int k = 0;
  // Bands beyond the values read get 0, so the loops below need not know how many the table row
  // supplied.
  const auto next = [&]() { return k < count ? values[k++] : 0; };
  if (block == 0) {
    for (int b = 0; b < 21; ++b) sf.longBands[b] = next();
    sf.longBands[21] = sf.longBands[22] = 0;
    return;
  }
  int first = 0;
  if (block == 2) {
    // The long part of a mixed block covers the first 36 lines: six bands at these rates.
    for (int b = 0; b < 6; ++b) sf.longBands[b] = next();
    first = 3;
  }
  for (int b = first; b < 12; ++b) {
    for (int w = 0; w < 3; ++w) sf.shortBands[b][w] = next();
  }
  for (int w = 0; w < 3; ++w) sf.shortBands[12][w] = 0;
}

// Fills values_ with the pairs of the big-value regions and then with quadruples up to the end of
// the channel's data. Afterwards values_ is zero from valueCount_ on, and nonZeroEnd_ is one past
// the last non-zero line. Returns false, with all values zero, when the pairs would not fit in 576
// lines.
bool LayerThreeDecoder::ReadHuffman(int granule, int channel, std::int64_t part2Start) {
  const GranuleChannel& g = side_.granules[granule][channel];
  std::array<int, 576>& v = values_[channel];
  const int previous = valueCount_[channel];
  valueCount_[channel] = 0;
  nonZeroEnd_[channel] = 0;
  if (g.bigValues > 288) {
    std::fill(v.begin(), v.begin() + previous, 0);
    return false;
  }
  const int* longBands = kBands[rateTable_].longBands;
  int region1;
  int region2;
  if (IsShort(g)) {
    region1 = 36;
    region2 = 576;
  } else {
    // The counts are stored one less than the number of bands, hence the + 1 and + 2. Large counts
    // can pass the last boundary, so the index stops at 22.
    region1 = longBands[std::min(g.region0Count + 1, 22)];
    region2 = longBands[std::min(g.region0Count + g.region1Count + 2, 22)];
  }
  const int bigEnd = 2 * g.bigValues;
  // Each region decodes its pairs with its own table; a pair belongs to the region of its first
  // line.
  const int bounds[3] = {std::min(region1, bigEnd), std::min(std::max(region2, region1), bigEnd),
                         bigEnd};
  int i = 0;
  for (int region = 0; region < 3; ++region) {
    const int end = std::max(bounds[region], i);
    const int pairs = (end - i + 1) / 2;
    HuffmanTables::DecodePairs(g.tableSelect[region], reservoir_, v.data() + i, pairs);
    i += 2 * pairs;
  }
  const std::int64_t end = part2Start + g.part23Length;
  std::int64_t position = reservoir_.BitPosition();
  // A quadruple writes v[i] to v[i + 3], so 572 is the last start that stays within 576 lines. The
  // data has no count of quadruples; the bit position alone ends them.
  while (position < end && i <= 572) {
    int quad[4];
    position +=
        HuffmanTables::DecodeQuadFrom(g.count1TableSelect, reservoir_.Peek64At(position), quad);
    if (position > end) break;  // the quadruple ran past the granule: dropped
    v[i] = quad[0];
    v[i + 1] = quad[1];
    v[i + 2] = quad[2];
    v[i + 3] = quad[3];
    i += 4;
  }
  // The loop peeks at the bits without moving the reservoir, so its position is brought up to date
  // here.
  reservoir_.SetBitPosition(position);
  // Lines past the previous count are zero already, so only the stretch between the new and the
  // old count can hold stale values.
  if (i < previous) std::fill(v.begin() + i, v.begin() + previous, 0);
  valueCount_[channel] = i;
  int last = i;
  while (last > 0 && v[last - 1] == 0) --last;
  nonZeroEnd_[channel] = last;
  return true;
}

// Turns the integers into spectrum lines: sign times the 4/3 power, times the global gain, times a
// gain for the band, or for band and window in short blocks. Work stops at the last non-zero line
// and the rest is filled with zeros.
void LayerThreeDecoder::Requantise(int granule, int channel) {
  const GranuleChannel& g = side_.granules[granule][channel];
  const ScaleFactors& sf = scale_[channel];
  const layer3::Tables& t = GetTables();
  const std::array<int, 576>& v = values_[channel];
  float* xr = spectrum_[channel].data();
  // Lines from the last non-zero value on are zero whatever their gain.
  const int count = nonZeroEnd_[channel];
  const double global = t.globalGain[g.globalGain & 255];
  const int scale = g.scalefacScale & 1;
  const int* longBands = kBands[rateTable_].longBands;
  const int* shortBands = kBands[rateTable_].shortBands;

  // Lines [line, end) with one gain; the 4/3 power of each value is taken in double precision.
  const auto put = [&](int line, int end, double gain) {
    RequantiseLines(t.power43.data(), v.data(), xr, line, end, gain);
  };
  const auto longGain = [&](int band) {
    const int factor = sf.longBands[band];
    // Intensity positions in the low-frequency versions can be five bits long, so up to 31, while
    // gains exist for factors 0 to 15. A value outside that range gives silence and not a read
    // beyond the table.
    if (factor < 0 || factor > 15 || band > 21) return 0.0;
    return global * t.longGain[scale][factor][g.preflag & 1][band];
  };

  int line = 0;
  if (!IsShort(g)) {
    for (int band = 0; band < 22 && line < count; ++band) {
      const int end = std::min(longBands[band + 1], count);
      put(line, end, longGain(band));
      line = end;
    }
  } else {
    int firstShort = 0;
    if (g.mixedBlock != 0) {
      for (int band = 0; longBands[band] < 36 && line < count; ++band) {
        const int end = std::min(longBands[band + 1], count);
        put(line, end, longGain(band));
        line = end;
      }
      line = std::min(36, count);
      firstShort = 3;
    }
    for (int band = firstShort; band < 13 && line < count; ++band) {
      // Short blocks are still in transmission order here: within a band, all lines of window 0,
      // then of window 1, then of window 2. Each window has its own factor and subblock gain.
      const int width = shortBands[band + 1] - shortBands[band];
      for (int w = 0; w < 3 && line < count; ++w) {
        const int factor = sf.shortBands[band][w];
        const int subblock = g.subblockGain[w];
        const double gain = factor < 0 || factor > 15 || subblock > 7
                                ? 0.0
                                : global * t.shortGain[subblock][scale][factor];
        const int end = std::min(line + width, count);
        put(line, end, gain);
        line = end;
      }
    }
  }
  // The buffer still holds the previous granule, and later steps read all 576 lines.
  std::fill(xr + std::min(count, 576), xr + 576, 0.0f);
}

// Rebuilds one line of both channels from channel 0 alone, replacing what Stereo wrote there.
// Position 7 returns early and so keeps the ordinary or mid/side result.
void LayerThreeDecoder::IntensityLine(int line, int position, const FrameHeader& header,
                                      int channel1Compress) {
  const layer3::Tables& t = GetTables();
  const float v = spectrum_[0][line];
  if (header.version == 1) {
    if (position == 7) return;
    const float ratio = t.intensityRatio[position % 12];
    // The two parts add up to the coded value: with v = 8 and ratio 3, right is 8 / 4 = 2 and left
    // is 6.
    const float right = v / (1.0f + ratio);
    stereo_[1][line] = right;
    stereo_[0][line] = ratio * right;
    return;
  }
  if (position == 7) return;  // no intensity coding in this band
  const float* io = t.lsfIntensity[channel1Compress & 1];
  // Odd positions turn down the left channel and even ones the right, with the same step for each
  // pair: position 5 scales left by io[3], position 6 scales right by io[3]. The limit of 62 keeps
  // the index at 31 or less.
  const int p = std::min(position, 62);
  if (p == 0) {
    stereo_[0][line] = v;
    stereo_[1][line] = v;
  } else if ((p & 1) != 0) {
    stereo_[0][line] = v * io[std::min((p + 1) / 2, 31)];
    stereo_[1][line] = v;
  } else {
    stereo_[0][line] = v;
    stereo_[1][line] = v * io[std::min(p / 2, 31)];
  }
}

void LayerThreeDecoder::IntensityLong(int granule, const FrameHeader& header, int firstBand) {
  const GranuleChannel& g1 = side_.granules[granule][1];
  const ScaleFactors& sf = scale_[1];
  const int* longBands = kBands[rateTable_].longBands;
  // In a mixed block only the first 36 lines are long; the short bands above them belong to
  // IntensityShort.
  const int lastLine = IsShort(g1) ? 36 : 576;
  for (int band = firstBand; band < 22 && longBands[band] < lastLine; ++band) {
    // Band 21 has no factor of its own, so it takes the position of band 20.
    const int source = band == 21 ? 20 : band;
    const int position = sf.longBands[source];
    for (int line = longBands[band]; line < longBands[band + 1]; ++line) {
      IntensityLine(line, position, header, g1.scalefacCompress);
    }
  }
}

void LayerThreeDecoder::IntensityShort(int granule, const FrameHeader& header, int window,
                                       int firstBand) {
  const GranuleChannel& g1 = side_.granules[granule][1];
  const ScaleFactors& sf = scale_[1];
  const int* shortBands = kBands[rateTable_].shortBands;
  const int base = g1.mixedBlock != 0 ? 36 - 3 * shortBands[3] : 0;
  for (int band = firstBand; band < 13; ++band) {
    const int source = band == 12 ? 11 : band;
    const int width = shortBands[band + 1] - shortBands[band];
    const int start = base + 3 * shortBands[band] + window * width;
    for (int line = start; line < start + width; ++line) {
      IntensityLine(line, sf.shortBands[source][window], header, g1.scalefacCompress);
    }
  }
}

// Writes stereo_ from spectrum_, first as mid/side or a plain copy, then with intensity coding
// over the upper bands. The order matters: intensity bands overwrite the first result, except
// where the position says that none is used.
void LayerThreeDecoder::Stereo(int granule, const FrameHeader& header) {
  const bool joint = header.mode == 1;
  const bool midSide = joint && (header.modeExtension & 2) != 0;
  const bool intensity = joint && (header.modeExtension & 1) != 0;
  const int lines = std::max(nonZeroEnd_[0], nonZeroEnd_[1]);
  float* left = stereo_[0].data();
  float* right = stereo_[1].data();
  const float* m = spectrum_[0].data();
  const float* s = spectrum_[1].data();
  if (midSide) {
    for (int i = 0; i < lines; ++i) {
      left[i] = (m[i] + s[i]) * kInverseRoot2;
      right[i] = (m[i] - s[i]) * kInverseRoot2;
    }
  } else {
    std::copy(m, m + lines, left);
    std::copy(s, s + lines, right);
  }
  // Both inputs are zero from here on, but stereo_ still holds the last granule.
  std::fill(left + lines, left + 576, 0.0f);
  std::fill(right + lines, right + 576, 0.0f);
  if (!intensity) return;

  // The bands of channel 1 above its last non-zero value carry intensity positions instead.
  const GranuleChannel& g1 = side_.granules[granule][1];
  if (!IsShort(g1)) {
    const int* longBands = kBands[rateTable_].longBands;
    // The first band that starts at or above the end is the first without any coded line: with
    // boundaries 0, 4, 8, 12 and end = 10, band 2 still holds data, so intensity starts at band 3.
    const int end = nonZeroEnd_[1];
    int firstBand = 0;
    while (firstBand < 22 && longBands[firstBand] < end) ++firstBand;
    IntensityLong(granule, header, firstBand);
    return;
  }
  const int* shortBands = kBands[rateTable_].shortBands;
  const int base = g1.mixedBlock != 0 ? 36 - 3 * shortBands[3] : 0;
  const int firstShort = g1.mixedBlock != 0 ? 3 : 0;
  int maxBand = -1;
  // Each window has its own highest coded band, so intensity may start at a different band in
  // each. If band 12 holds data, the start is 13 and nothing is done for that window.
  for (int w = 0; w < 3; ++w) {
    int last = -1;
    for (int band = firstShort; band < 13; ++band) {
      const int width = shortBands[band + 1] - shortBands[band];
      const int start = base + 3 * shortBands[band] + w * width;
      for (int line = start; line < start + width; ++line) {
        if (values_[1][line] != 0) {
          last = band;
          break;
        }
      }
    }
    maxBand = std::max(maxBand, last);
    IntensityShort(granule, header, w, last < 0 ? firstShort : last + 1);
  }
  if (g1.mixedBlock != 0 && maxBand < 0) {
    // Nothing in the short part: the long part above its last non-zero line is intensity coded.
    const int* longBands = kBands[rateTable_].longBands;
    int firstBand = 0;
    for (int band = 0; longBands[band] < 36; ++band) {
      for (int line = longBands[band]; line < longBands[band + 1]; ++line) {
        if (values_[1][line] != 0) firstBand = band + 1;
      }
    }
    IntensityLong(granule, header, firstBand);
  }
}

void LayerThreeDecoder::Reorder(const GranuleChannel& info, float* spectrum) {
  if (!IsShort(info)) return;
  const int* shortBands = kBands[rateTable_].shortBands;
  const int firstBand = info.mixedBlock != 0 ? 3 : 0;
  int source = info.mixedBlock != 0 ? 36 : 0;
  std::copy(spectrum, spectrum + 576, work_.data());
  for (int band = firstBand; band < 13; ++band) {
    const int start = shortBands[band];
    const int width = shortBands[band + 1] - start;
    for (int w = 0; w < 3; ++w) {
      for (int j = 0; j < width; ++j) spectrum[3 * (start + j) + w] = work_[source++];
    }
  }
}

void LayerThreeDecoder::AliasReduce(const GranuleChannel& info, float* spectrum) {
  if (IsShort(info) && info.mixedBlock == 0) return;
  // Pure short blocks have no alias reduction. A mixed block has just the boundary between its two
  // long subbands, so last = 2 runs the loop once.
  AliasButterflies(GetTables(), spectrum, IsShort(info) ? 2 : 32);
}

namespace {

// The long-block inverse MDCT, windowing and overlap of eight neighbouring subbands side by side,
// one subband a lane: spectrum[18 * lane + k] in, the overlapped and sign-corrected outputs back
// in place; memory[32 * i + lane] is each subband's overlap. Each lane takes exactly the steps of
// one subband in HybridSubband, with a silent subband's raw output +0.
[[gnu::always_inline]] inline void LongBlocksOfEightSubbandsBody(const layer3::Tables& t, int type,
                                                                 bool oddFirst, float* spectrum,
                                                                 float* memory) {
  // in[k] holds line k of the eight subbands: two transposed blocks of eight lines and two more.
  Float8 in[18];
  for (int block = 0; block < 16; block += 8) {
    Float8 rows[8];
    for (int lane = 0; lane < 8; ++lane) rows[lane] = Load8(spectrum + 18 * lane + block);
    Transpose8(rows);
    for (int k = 0; k < 8; ++k) in[block + k] = rows[k];
  }
  for (int k = 16; k < 18; ++k) {
    for (int lane = 0; lane < 8; ++lane) in[k][lane] = spectrum[18 * lane + k];
  }
  // Marks the lanes with at least one non-zero line. The mask later forces the others to +0, since
  // negating a zero output would leave -0 and differ from the single-subband path.
  Int8 sounding = {};
  for (int k = 0; k < 18; ++k) sounding |= in[k] != 0.0f;
  const bool silent = !(sounding[0] | sounding[1] | sounding[2] | sounding[3] | sounding[4] |
                        sounding[5] | sounding[6] | sounding[7]);
  // The 18 distinct outputs y[9 ... 26], each summing its 18 products in order of k, in two halves
  // to keep the sums in registers; the rest follow by the symmetries of the cosines.
  Float8 y[18] = {};
  if (!silent) {
#pragma GCC unroll 2
    for (int half = 0; half < 18; half += 9) {
      Float8 sums[9];
#pragma GCC unroll 9
      for (int j = 0; j < 9; ++j) sums[j] = in[0] * t.longCos[0][half + j];
#pragma GCC unroll 17
      for (int k = 1; k < 18; ++k) {
#pragma GCC unroll 9
        for (int j = 0; j < 9; ++j) sums[j] += in[k] * t.longCos[k][half + j];
      }
#pragma GCC unroll 9
      for (int j = 0; j < 9; ++j) y[half + j] = sums[j];
    }
  }
  const float* window = t.window[type];
  const auto raw = [&](int i) {
    // y[j] is output 9 + j. Output 0 is the negative of output 17, and output 27 equals output 26,
    // so 18 sums give all 36 outputs. The window comes after this, as it does not share the
    // symmetry.
    const Float8 value = i < 9 ? -y[8 - i] : i < 27 ? y[i - 9] : y[44 - i];
    const Float8 windowed = value * window[i];
    Int8 bits;
    std::memcpy(&bits, &windowed, sizeof(bits));
    bits &= sounding;
    Float8 result;
    std::memcpy(&result, &bits, sizeof(bits));
    return result;
  };
  // Odd subbands negate their odd outputs: the sign bit flipped in those lanes.
  const std::int32_t sign = static_cast<std::int32_t>(0x80000000u);
  const Int8 flip = oddFirst ? Int8{sign, 0, sign, 0, sign, 0, sign, 0}
                             : Int8{0, sign, 0, sign, 0, sign, 0, sign};
  Float8 out[18];
#pragma GCC unroll 18
  for (int i = 0; i < 18; ++i) {
    // The old overlap is read before the second half of the new outputs replaces it at the end of
    // the loop body.
    Float8 value = raw(i) + Load8(memory + 32 * i);
    if ((i & 1) != 0) {
      Int8 bits;
      std::memcpy(&bits, &value, sizeof(bits));
      bits ^= flip;
      std::memcpy(&value, &bits, sizeof(bits));
    }
    out[i] = value;
    Store8(memory + 32 * i, raw(18 + i));
  }
  for (int block = 0; block < 16; block += 8) {
    Float8 rows[8];
    for (int i = 0; i < 8; ++i) rows[i] = out[block + i];
    Transpose8(rows);
    for (int lane = 0; lane < 8; ++lane) Store8(spectrum + 18 * lane + block, rows[lane]);
  }
  for (int i = 16; i < 18; ++i) {
    for (int lane = 0; lane < 8; ++lane) spectrum[18 * lane + i] = out[i][lane];
  }
}

CORVANE_VECTOR_DISPATCH(void, LongBlocksOfEightSubbands,
                        (const layer3::Tables& t, int type, bool oddFirst, float* spectrum,
                         float* memory),
                        (t, type, oddFirst, spectrum, memory))

}  // namespace

// Runs the inverse transform for the 32 subbands of a channel, turning 18 lines into 18 time
// samples each. The first two subbands of a mixed block take the normal long window whatever the
// block type.
void LayerThreeDecoder::Hybrid(const GranuleChannel& info, int channel, float* spectrum) {
  const layer3::Tables& t = GetTables();
  float* overlap = overlap_[channel].data();
  const auto typeOf = [&](int sb) {
    return info.windowSwitching != 0 && !(info.mixedBlock != 0 && sb < 2) ? info.blockType : 0;
  };
  for (int group = 0; group < 32; group += 8) {
    // Eight long-block subbands of one window go side by side; others one by one.
    const int type = typeOf(group);
    // The type can change only between subbands 1 and 2, so comparing the ends of a group is
    // enough to find a mixed one.
    if (type != 2 && typeOf(group + 7) == type && typeOf(group + 1) == type) {
      LongBlocksOfEightSubbands(t, type, (group & 1) != 0, spectrum + 18 * group, overlap + group);
      continue;
    }
    for (int sb = group; sb < group + 8; ++sb) HybridSubband(t, typeOf(sb), sb, spectrum, overlap);
  }
}

// Handles one subband: 36 windowed outputs are formed, the first 18 are added to the stored
// overlap and the last 18 become the new overlap.
void LayerThreeDecoder::HybridSubband(const layer3::Tables& t, int type, int sb, float* spectrum,
                                      float* overlap) {
  float* x = spectrum + 18 * sb;
  float raw[36];
  bool silent = true;
  for (int k = 0; k < 18; ++k) silent = silent && x[k] == 0.0f;
  // A silent subband skips the transform but not the overlap step below: the tail of the last
  // granule must still be played and then replaced by zeros.
  if (silent) {
    std::fill(raw, raw + 36, 0.0f);
  } else if (type != 2) {
    // The 18 distinct outputs y[9 ... 26], each summing its 18 products in order of k, side by
    // side; the rest follow by the symmetries of the cosines.
    const Float4 first = Broadcast4(x[0]);
    Float4 s0 = first * Load4(t.longCos[0]);
    Float4 s1 = first * Load4(t.longCos[0] + 4);
    Float4 s2 = first * Load4(t.longCos[0] + 8);
    Float4 s3 = first * Load4(t.longCos[0] + 12);
    Float4 s4 = first * Load4(t.longCos[0] + 16);
    for (int k = 1; k < 18; ++k) {
      const Float4 value = Broadcast4(x[k]);
      const float* cosines = t.longCos[k];
      s0 += value * Load4(cosines);
      s1 += value * Load4(cosines + 4);
      s2 += value * Load4(cosines + 8);
      s3 += value * Load4(cosines + 12);
      s4 += value * Load4(cosines + 16);
    }
    // Five vectors of four make 20 entries, of which 18 are used. The loads above read as far, so
    // a row of longCos must be readable for 20 floats.
    float y[20];
    std::memcpy(y, &s0, 16);
    std::memcpy(y + 4, &s1, 16);
    std::memcpy(y + 8, &s2, 16);
    std::memcpy(y + 12, &s3, 16);
    std::memcpy(y + 16, &s4, 16);
    for (int j = 0; j < 18; ++j) raw[9 + j] = y[j];
    for (int i = 0; i < 9; ++i) raw[i] = -raw[17 - i];
    for (int i = 27; i < 36; ++i) raw[i] = raw[53 - i];
    const float* window = t.window[type];
    for (int i = 0; i < 36; ++i) raw[i] *= window[i];
  } else {
    std::fill(raw, raw + 36, 0.0f);
    for (int w = 0; w < 3; ++w) {
      float sums[12];
      for (int i = 0; i < 12; ++i) sums[i] = x[w] * t.shortCos[0][i];
      for (int k = 1; k < 6; ++k) {
        const float value = x[3 * k + w];
        const float* cosines = t.shortCos[k];
        for (int i = 0; i < 12; ++i) sums[i] += value * cosines[i];
      }
      // The three windows overlap by half: they add into outputs 6-17, 12-23 and 18-29, while the
      // first and last six stay zero.
      for (int i = 0; i < 12; ++i) raw[6 + 6 * w + i] += sums[i] * t.window[2][i];
    }
  }
  // The overlap is stored by time step with 32 subbands side by side, so that eight neighbours can
  // be loaded as one vector; a single subband therefore steps by 32.
  float* memory = overlap + sb;
  for (int i = 0; i < 18; ++i) {
    x[i] = raw[i] + memory[32 * i];
    memory[32 * i] = raw[18 + i];
  }
  if ((sb & 1) != 0) {
    // The filter bank mirrors the spectrum of odd subbands; negating every second sample undoes
    // that.
    for (int i = 1; i < 18; i += 2) x[i] = -x[i];
  }
}

// Passes the whole granule, 18 samples for each of 32 subbands, to the channel's filter. Channel 1
// is reached only when a second filter exists, as channels_ would otherwise be 1.
void LayerThreeDecoder::Synthesize(int channel, const float* spectrum, float* outputs[2]) {
  filters_[channel]->SynthesizeGranule(spectrum, outputs);
}

// The caller owns the decoder but keeps the filters, which the decoder only points to.
std::unique_ptr<LayerDecoder> MakeLayerThreeDecoder(const StreamFormat& format,
                                                    SynthesisFilter& filter0,
                                                    SynthesisFilter* filter1) {
  return std::make_unique<LayerThreeDecoder>(format, filter0, filter1);
}

}  // namespace corvane::audio::mp3
