#pragma once
// The frame loop of an MPEG audio stream: reads frame after frame, hands each to the decoder of
// the stream's layer, and makes every frame that cannot be decoded a frame of silence, so that
// every frame yields exactly the stream's samples per frame.

#include <cstdint>
#include <memory>

#include "corvane/audio/decoder/mpeg/frame_reader.h"
#include "corvane/audio/decoder/mpeg/layer_decoder.h"
#include "corvane/audio/decoder/mpeg/stream_scan.h"
#include "corvane/audio/decoder/mpeg/synthesis_filter.h"

namespace corvane::audio::mp3 {

class FrameDecoder {
 public:
  // Reads the scan's first frame; IsValid tells whether that worked.
  FrameDecoder(Mp3Stream& stream, const StreamScan& scan, LayerDecoderFactory factory);
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  bool IsValid() const { return valid_; }
  bool AtEnd() const { return end_; }
  const StreamFormat& Format() const { return format_; }

  // Decodes the frame last read into output0 and output1 (samples per frame floats each; in a
  // single-channel stream only output0 carries audio) and reads the next. Returns the samples
  // written over all channels (samples per frame x channels), 0 at the end of the stream.
  int DecodeFrame(float* output0, float* output1);

  // Reads the frame at offset next, forgetting what depended on earlier frames. False when no
  // frame can be read there.
  bool Reposition(std::int64_t offset);

  std::int64_t LastHeaderOffset() const { return reader_.LastHeaderOffset(); }

 private:
  FrameReader reader_;
  FrameHeader header_;
  StreamFormat format_;
  SynthesisFilter filter0_{0};
  std::unique_ptr<SynthesisFilter> filter1_;
  std::unique_ptr<LayerDecoder> layer_;
  bool valid_ = false;
  bool end_ = true;
};

}  // namespace corvane::audio::mp3
