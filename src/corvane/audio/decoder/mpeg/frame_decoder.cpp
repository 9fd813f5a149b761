/*
 * Turns a scanned stream into blocks of a fixed number of samples, holding one frame read ahead.
 * The constructor and Reposition read a frame; DecodeFrame decodes that one and then reads its
 * successor. Sizes come from the scan's format, not from the current header, and end_ means that
 * no frame is waiting.
 */
#include "corvane/audio/decoder/mpeg/frame_decoder.h"

#include <algorithm>

namespace corvane::audio::mp3 {

FrameDecoder::FrameDecoder(Mp3Stream& stream, const StreamScan& scan, LayerDecoderFactory factory)
    : reader_(stream) {
  format_.layer = scan.Layer();
  format_.version = scan.Version();
  format_.mode = scan.Mode();
  format_.sampleRateIndex = scan.SampleRateIndex();
  format_.channels = scan.Channels();
  format_.samplesPerFrame = scan.SamplesPerFrame();
  if (scan.NumFrames() == 0) return;
  if (!header_.ReadFrame(reader_, scan.FrameOffsets().front())) return;
  // The channel count alone decides whether there is a second filter, so that the samples a
  // frame yields always match what the reader of the stream expects.
  if (format_.channels == 2) filter1_ = std::make_unique<SynthesisFilter>(1);
  if (factory != nullptr) layer_ = factory(format_, filter0_, filter1_.get());
  valid_ = true;
  end_ = false;
}

int FrameDecoder::DecodeFrame(float* output0, float* output1) {
  if (end_) return 0;
  const int samplesPerFrame = format_.samplesPerFrame;
  const int expected = samplesPerFrame * format_.channels;
  int count = 0;
  if (header_.layer == format_.layer && layer_ != nullptr) {
    float* outputs[2] = {output0, output1};
    count = layer_->DecodeFrame(reader_, header_, outputs);
    // A read past the body makes the samples unreliable, so the count is dropped and silence
    // overwrites them.
    if (reader_.Overrun()) count = 0;
  }
  if (count != expected) {
    std::fill(output0, output0 + samplesPerFrame, 0.0f);
    std::fill(output1, output1 + samplesPerFrame, 0.0f);
  }
  // A failure here takes effect at the next call; the frame just decoded is still returned.
  if (!header_.ReadFrame(reader_, -1)) end_ = true;
  return expected;
}

bool FrameDecoder::Reposition(std::int64_t offset) {
  if (!valid_) return false;
  reader_.ResetCursor();
  if (!header_.ReadFrame(reader_, offset)) {
    end_ = true;
    return false;
  }
  // Called after the new frame was read, so a failed move leaves the layer decoder's state alone.
  if (layer_ != nullptr) layer_->Reposition();
  end_ = false;
  return true;
}

}  // namespace corvane::audio::mp3
