#pragma once
// Decoding of MPEG audio Layer I and Layer II frames (ISO/IEC 11172-3, and ISO/IEC 13818-3 for
// the low sampling frequencies): bit allocation, scale-factor selection (Layer II), the CRC check,
// scale factors, requantisation, intensity stereo, and the hand-over of every set of 32 subband
// samples to the synthesis filters. The per-subband state is a fixed table made once per stream,
// so decoding a frame allocates nothing.

#include <array>
#include <memory>

#include "corvane/audio/decoder/mpeg/layer_decoder.h"
#include "corvane/audio/decoder/mpeg/layer_two_tables.h"

namespace corvane::audio::mp3 {

class LayerOneTwoDecoder : public LayerDecoder {
 public:
  LayerOneTwoDecoder(const StreamFormat& format, SynthesisFilter& filter0,
                     SynthesisFilter* filter1);

  // 384 (Layer I) or 1,152 (Layer II) samples per decoded channel; 0 for a frame whose CRC does
  // not match or whose bit rate and mode the standard forbids.
  int DecodeFrame(FrameReader& reader, FrameHeader& header, float* outputs[2]) override;

 private:
  static constexpr int kSubbands = 32;

  int DecodeLayerOne(FrameReader& reader, FrameHeader& header, float* outputs[2]);
  int DecodeLayerTwo(FrameReader& reader, FrameHeader& header, float* outputs[2]);
  // Hands the current slot's values to the filters and lets them produce 32 samples each.
  int Synthesize(int subbands, const float* left, const float* right, float* outputs[2]);
  // Whether the frame's CRC matches; the running CRC starts again either way.
  static bool CheckCrc(FrameHeader& header);

  StreamFormat format_;
  SynthesisFilter& filter0_;
  SynthesisFilter* filter1_;
  // Whether a frame's second channel reaches filter 1 (two-channel streams, two-channel frames).
  bool secondChannel_ = false;

  // Per channel and subband: the allocation, and what follows from it.
  std::array<std::array<int, kSubbands>, 2> allocation_{};
  // Layer I: value = (raw x factor + offset) x scale factor.
  std::array<std::array<float, kSubbands>, 2> factor_{};
  std::array<std::array<float, kSubbands>, 2> offset_{};
  // Layer II: the quantisation class (null: nothing coded) and the scale-factor selection.
  std::array<std::array<const QuantisationClass*, kSubbands>, 2> classes_{};
  std::array<std::array<int, kSubbands>, 2> selection_{};
  // Scale factors per channel, part (Layer I uses part 0) and subband.
  std::array<std::array<std::array<float, kSubbands>, 3>, 2> scale_{};
  // The values of the current slot (Layer II: three slots of a group) per channel.
  std::array<std::array<std::array<float, kSubbands>, 3>, 2> values_{};
};

std::unique_ptr<LayerDecoder> MakeLayerOneTwoDecoder(const StreamFormat& format,
                                                     SynthesisFilter& filter0,
                                                     SynthesisFilter* filter1);

}  // namespace corvane::audio::mp3
