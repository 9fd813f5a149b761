#include "corvane/audio/decoder/mpeg/layer_decoder.h"

#include "corvane/audio/decoder/mpeg/layer_one_two_decoder.h"
#include "corvane/audio/decoder/mpeg/layer_three_decoder.h"

namespace corvane::audio::mp3 {

std::unique_ptr<LayerDecoder> MakeLayerDecoder(const StreamFormat& format, SynthesisFilter& filter0,
                                               SynthesisFilter* filter1) {
  // Each layer's decoder is built here; a layer without one decodes as silence.
  switch (format.layer) {
    case 1:
    case 2:
      return MakeLayerOneTwoDecoder(format, filter0, filter1);
    case 3:
      return MakeLayerThreeDecoder(format, filter0, filter1);
    default:
      return nullptr;
  }
}

}  // namespace corvane::audio::mp3
