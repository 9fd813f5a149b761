#pragma once
// The seam between the frame loop and the decoding of one layer: a LayerDecoder turns the frame
// that the FrameReader has just read into subband samples and runs the synthesis filters, which
// append the output samples. One is made per stream, for the stream's layer.

#include <memory>

#include "corvane/audio/decoder/mpeg/frame_reader.h"
#include "corvane/audio/decoder/mpeg/synthesis_filter.h"

namespace corvane::audio::mp3 {

// The stream as the scan fixed it.
struct StreamFormat {
  int layer = 0;            // 1 to 3
  int version = 0;          // 1 MPEG-1, 0 MPEG-2
  int mode = 0;             // the most frequent mode
  int sampleRateIndex = 0;  // 0 to 2
  int channels = 0;         // 1 or 2
  int samplesPerFrame = 0;
};

class LayerDecoder {
 public:
  virtual ~LayerDecoder() = default;

  // Decodes the frame last read: outputs[0] and outputs[1] point at the buffers of output
  // channels 0 and 1, which the synthesis filters fill and advance. Returns the samples written
  // over all channels, 0 when the frame is skipped, -1 when data it needs is not yet available.
  // Anything but the stream's full count makes the frame silence.
  virtual int DecodeFrame(FrameReader& reader, FrameHeader& header, float* outputs[2]) = 0;

  // The stream was repositioned: forget what depends on the frames before.
  virtual void Reposition() {}
};

// Builds the decoder of the stream's layer writing to filter 0 and, in two-channel streams,
// filter 1; null when the layer has no decoder (its frames then decode as silence).
using LayerDecoderFactory = std::unique_ptr<LayerDecoder> (*)(const StreamFormat& format,
                                                              SynthesisFilter& filter0,
                                                              SynthesisFilter* filter1);

// The system's own layer decoders.
std::unique_ptr<LayerDecoder> MakeLayerDecoder(const StreamFormat& format, SynthesisFilter& filter0,
                                               SynthesisFilter* filter1);

}  // namespace corvane::audio::mp3
