#pragma once
// Decoding of Layer III frames (MPEG-1, and MPEG-2 at low sampling frequencies): side
// information, the bit reservoir, scale factors, Huffman decoding, requantisation, stereo
// processing, reordering, alias reduction, the hybrid filter bank, and the hand-over of 18 x 32
// subband samples per granule and channel to the synthesis filters.

#include <array>
#include <cstdint>

#include "corvane/audio/decoder/mpeg/bit_reservoir.h"
#include "corvane/audio/decoder/mpeg/layer_decoder.h"
#include "corvane/audio/decoder/mpeg/layer_three_tables.h"

namespace corvane::audio::mp3 {

class LayerThreeDecoder final : public LayerDecoder {
 public:
  // channels 1 or 2; filter1 is used for two channels only.
  LayerThreeDecoder(const StreamFormat& format, SynthesisFilter& filter0, SynthesisFilter* filter1);

  int DecodeFrame(FrameReader& reader, FrameHeader& header, float* outputs[2]) override;
  // Empties the reservoir, clears the overlap memory and resets both synthesis filters.
  void Reposition() override;

  struct GranuleChannel {
    int part23Length = 0;
    int bigValues = 0;
    int globalGain = 0;
    int scalefacCompress = 0;
    int windowSwitching = 0;
    int blockType = 0;
    int mixedBlock = 0;
    int tableSelect[3] = {};
    int subblockGain[3] = {};
    int region0Count = 0;
    int region1Count = 0;
    int preflag = 0;
    int scalefacScale = 0;
    int count1TableSelect = 0;
  };
  struct SideInfo {
    int mainDataBegin = 0;
    int privateBits = 0;
    int scfsi[2][4] = {};
    GranuleChannel granules[2][2];
  };

 private:
  struct ScaleFactors {
    int longBands[23] = {};
    int shortBands[13][3] = {};
  };

  bool ReadSideInfo(FrameReader& reader, const FrameHeader& header, int channels);
  void ReadScaleFactors(int granule, int channel);
  void ReadScaleFactorsLsf(int channel, bool intensityChannel);
  // Decodes the granule's Huffman values into values_[channel]; false for corrupt data.
  bool ReadHuffman(int granule, int channel, std::int64_t part2Start);
  void Requantise(int granule, int channel);
  void Stereo(int granule, const FrameHeader& header);
  void IntensityLong(int granule, const FrameHeader& header, int firstBand);
  void IntensityShort(int granule, const FrameHeader& header, int window, int firstBand);
  void IntensityLine(int line, int position, const FrameHeader& header, int channel1Compress);
  void Reorder(const GranuleChannel& info, float* spectrum);
  void AliasReduce(const GranuleChannel& info, float* spectrum);
  void Hybrid(const GranuleChannel& info, int channel, float* spectrum);
  // One subband's inverse MDCT of block type `type`, windowing and overlap, in place.
  static void HybridSubband(const layer3::Tables& t, int type, int sb, float* spectrum,
                            float* overlap);
  void Synthesize(int channel, const float* spectrum, float* outputs[2]);

  StreamFormat format_;
  int channels_;
  int granules_;
  int rateTable_;
  SynthesisFilter* filters_[2];
  BitReservoir reservoir_;
  std::int64_t frameStart_ = 0;  // main-data bytes appended before the current frame
  SideInfo side_;
  ScaleFactors scale_[2];
  std::array<int, 576> values_[2];
  int valueCount_[2] = {576, 576};
  int nonZeroEnd_[2] = {576, 576};
  std::array<float, 576> spectrum_[2];
  std::array<float, 576> stereo_[2];
  std::array<float, 576> work_;
  // The second halves of the last granule's inverse MDCTs, overlap_[channel][32 * i + subband].
  std::array<float, 576> overlap_[2];
};

std::unique_ptr<LayerDecoder> MakeLayerThreeDecoder(const StreamFormat& format,
                                                    SynthesisFilter& filter0,
                                                    SynthesisFilter* filter1);

}  // namespace corvane::audio::mp3
