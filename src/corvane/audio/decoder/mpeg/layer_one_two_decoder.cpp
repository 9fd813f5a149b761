#include "corvane/audio/decoder/mpeg/layer_one_two_decoder.h"

#include <algorithm>

#include "corvane/audio/decoder/mpeg/header_word.h"

namespace corvane::audio::mp3 {
namespace {

constexpr int kSlotsPerFrame = 12;

// Reads bits that the checksum covers; a null crc means the frame carries none and the bits are
// only read.
std::uint32_t ReadCrcBits(FrameReader& reader, Crc16* crc, int bits) {
  const std::uint32_t value = reader.GetBits(bits);
  if (crc != nullptr) crc->AddBits(value, bits);
  return value;
}

}  // namespace

LayerOneTwoDecoder::LayerOneTwoDecoder(const StreamFormat& format, SynthesisFilter& filter0,
                                       SynthesisFilter* filter1)
    : format_(format), filter0_(filter0), filter1_(filter1) {}

// Compares the sum gathered so far with the frame's word, so it must run after the last covered
// bit. A frame without a CRC passes. The sum is reset on a match and on a mismatch alike.
bool LayerOneTwoDecoder::CheckCrc(FrameHeader& header) {
  Crc16* crc = header.Crc();
  if (crc == nullptr) return true;
  const bool match = crc->Value() == header.crcWord;
  crc->Reset();
  return match;
}

int LayerOneTwoDecoder::DecodeFrame(FrameReader& reader, FrameHeader& header, float* outputs[2]) {
  // Only the frame's first channel reaches the output of a single-channel stream.
  secondChannel_ = filter1_ != nullptr && format_.channels == 2 && header.Channels() == 2;
  // The frame's own layer decides, not the stream's; any other value skips the frame.
  // secondChannel_ must be set by now, because Synthesize relies on it.
  if (header.layer == 1) return DecodeLayerOne(reader, header, outputs);
  if (header.layer == 2) return DecodeLayerTwo(reader, header, outputs);
  return 0;
}

// Runs one filter step per output channel and returns the samples written by both. `right` is
// ignored unless secondChannel_ is set.
int LayerOneTwoDecoder::Synthesize(int subbands, const float* left, const float* right,
                                   float* outputs[2]) {
  for (int sb = 0; sb < subbands; ++sb) filter0_.SetInput(sb, left[sb]);
  int count = filter0_.Synthesize(outputs);
  if (secondChannel_) {
    for (int sb = 0; sb < subbands; ++sb) filter1_->SetInput(sb, right[sb]);
    count += filter1_->Synthesize(outputs);
  }
  return count;
}

int LayerOneTwoDecoder::DecodeLayerOne(FrameReader& reader, FrameHeader& header,
                                       float* outputs[2]) {
  // Taken from the frame, not the stream: a second channel that is not output must still be parsed
  // to keep the bit position right.
  const int channels = header.Channels();
  // Subbands from the bound up share one allocation and one sample (intensity stereo).
  const int bound = channels == 2 && header.mode == 1 ? header.intensityBound : kSubbands;
  Crc16* crc = header.Crc();

  for (int sb = 0; sb < kSubbands; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      // Channel 0 comes first within a subband, so its allocation is already there to copy for a
      // shared subband.
      allocation_[ch][sb] = ch == 1 && sb >= bound ? allocation_[0][sb]
                                                   : static_cast<int>(ReadCrcBits(reader, crc, 4));
    }
  }
  if (!CheckCrc(header)) return 0;

  for (int sb = 0; sb < kSubbands; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      const int a = allocation_[ch][sb];
      // No scale factor is sent for an empty subband; the old one stays in scale_ and is masked by
      // the allocation test below.
      if (a == 0) continue;
      scale_[ch][0][sb] = ScaleFactor(static_cast<int>(reader.GetBits(6)));
      // Allocation 15 is forbidden: its 16-bit samples are read and contribute silence.
      const float steps = static_cast<float>((1 << (a + 1)) - 1);
      // Maps an (a + 1)-bit code to a value centred on zero. For a = 2, steps is 7, the factor 2/7
      // and the offset -6/7, so code 0 gives -6/7, code 3 gives 0 and code 6 gives 6/7.
      factor_[ch][sb] = a == 15 ? 0.0f : 2.0f / steps;
      offset_[ch][sb] = a == 15 ? 0.0f : static_cast<float>(2 - (1 << (a + 1))) / steps;
    }
  }

  int count = 0;
  auto& left = values_[0][0];
  auto& right = values_[1][0];
  for (int slot = 0; slot < kSlotsPerFrame; ++slot) {
    for (int sb = 0; sb < kSubbands; ++sb) {
      float sample[2] = {0.0f, 0.0f};  // requantised, not yet scaled
      const int coded = sb < bound ? channels : 1;
      for (int ch = 0; ch < coded; ++ch) {
        const int a = allocation_[ch][sb];
        if (a != 0) {
          sample[ch] =
              static_cast<float>(reader.GetBits(a + 1)) * factor_[ch][sb] + offset_[ch][sb];
        }
      }
      // Intensity stereo: one sample, each channel with its own scale factor.
      if (coded < channels) sample[1] = sample[0];
      left[sb] = allocation_[0][sb] != 0 ? sample[0] * scale_[0][0][sb] : 0.0f;
      if (channels == 2) right[sb] = allocation_[1][sb] != 0 ? sample[1] * scale_[1][0][sb] : 0.0f;
    }
    count += Synthesize(kSubbands, left.data(), right.data(), outputs);
  }
  return count;
}

int LayerOneTwoDecoder::DecodeLayerTwo(FrameReader& reader, FrameHeader& header,
                                       float* outputs[2]) {
  AllocationTableKind kind;
  // Without a table the field widths are unknown, so the frame is skipped before any bit is read.
  if (!ChooseAllocationTable(header.version, header.bitRateIndex, header.mode,
                             SampleRateOf(header.version, header.sampleRateIndex), kind)) {
    return 0;
  }
  const AllocationTable& table = GetAllocationTable(kind);
  const int subbands = table.subbands;
  const int channels = header.Channels();
  // The table may end below the intensity bound: a bound of 16 with 8 subbands becomes 8, and
  // nothing is shared.
  const int bound =
      channels == 2 && header.mode == 1 ? std::min(header.intensityBound, subbands) : subbands;
  const auto& classes = QuantisationClasses();
  Crc16* crc = header.Crc();

  for (int sb = 0; sb < subbands; ++sb) {
    const AllocationTable::Row& row = table.rows[sb];
    for (int ch = 0; ch < channels; ++ch) {
      const int a = ch == 1 && sb >= bound ? allocation_[0][sb]
                                           : static_cast<int>(ReadCrcBits(reader, crc, row.bits));
      allocation_[ch][sb] = a;
      // Allocation 0 means no samples, so row classes start at allocation 1. The null pointer
      // marks the empty subband for all later stages.
      classes_[ch][sb] = a == 0 ? nullptr : &classes[row.classes[a - 1]];
    }
  }
  for (int sb = 0; sb < subbands; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      // Selections are read per channel even in shared subbands, since each channel scales the
      // common samples itself.
      if (classes_[ch][sb] != nullptr)
        selection_[ch][sb] = static_cast<int>(ReadCrcBits(reader, crc, 2));
    }
  }
  if (!CheckCrc(header)) return 0;

  for (int sb = 0; sb < subbands; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      if (classes_[ch][sb] == nullptr) continue;
      auto& scale = scale_[ch];
      // The selection tells which of the frame's three parts share a scale factor: 0 reads three,
      // 1 and 3 read two, 2 reads one, so 18, 12 or 6 bits.
      switch (selection_[ch][sb]) {
        case 0:
          scale[0][sb] = ScaleFactor(static_cast<int>(reader.GetBits(6)));
          scale[1][sb] = ScaleFactor(static_cast<int>(reader.GetBits(6)));
          scale[2][sb] = ScaleFactor(static_cast<int>(reader.GetBits(6)));
          break;
        case 1:
          scale[0][sb] = scale[1][sb] = ScaleFactor(static_cast<int>(reader.GetBits(6)));
          scale[2][sb] = ScaleFactor(static_cast<int>(reader.GetBits(6)));
          break;
        case 2:
          scale[0][sb] = scale[1][sb] = scale[2][sb] =
              ScaleFactor(static_cast<int>(reader.GetBits(6)));
          break;
        default:
          scale[0][sb] = ScaleFactor(static_cast<int>(reader.GetBits(6)));
          scale[1][sb] = scale[2][sb] = ScaleFactor(static_cast<int>(reader.GetBits(6)));
          break;
      }
    }
  }

  int count = 0;
  for (int group = 0; group < kSlotsPerFrame; ++group) {
    // Each scale factor serves four groups: groups 0 to 3 use part 0, 4 to 7 part 1 and 8 to 11
    // part 2.
    const int part = group / 4;
    for (int sb = 0; sb < subbands; ++sb) {
      float samples[2][3] = {};  // requantised, not yet scaled
      const int coded = sb < bound ? channels : 1;
      for (int ch = 0; ch < coded; ++ch) {
        const QuantisationClass* q = classes_[ch][sb];
        if (q == nullptr) continue;
        if (q->grouped) {
          // One code word stands for three consecutive samples and is looked up whole; ungrouped
          // classes read three separate codes.
          const auto& group3 = q->groups[reader.GetBits(q->codeBits)];
          for (int k = 0; k < 3; ++k) samples[ch][k] = group3[k];
        } else {
          for (float& value : samples[ch]) value = q->Requantise(reader.GetBits(q->codeBits));
        }
      }
      // Intensity stereo: one sample set, each channel with its own scale factors.
      if (coded < channels) {
        for (int k = 0; k < 3; ++k) samples[1][k] = samples[0][k];
      }
      for (int ch = 0; ch < channels; ++ch) {
        const float scale = classes_[ch][sb] != nullptr ? scale_[ch][part][sb] : 0.0f;
        for (int k = 0; k < 3; ++k) values_[ch][k][sb] = samples[ch][k] * scale;
      }
    }
    // The three samples of a subband are successive in time, so the filters run only once all
    // subbands of the group are read, one step per sample.
    for (int k = 0; k < 3; ++k) {
      count += Synthesize(subbands, values_[0][k].data(), values_[1][k].data(), outputs);
    }
  }
  return count;
}

std::unique_ptr<LayerDecoder> MakeLayerOneTwoDecoder(const StreamFormat& format,
                                                     SynthesisFilter& filter0,
                                                     SynthesisFilter* filter1) {
  return std::make_unique<LayerOneTwoDecoder>(format, filter0, filter1);
}

}  // namespace corvane::audio::mp3
