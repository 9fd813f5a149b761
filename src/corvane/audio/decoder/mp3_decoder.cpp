/*
 * Serves reads of decoded MPEG audio at any start position, from a scan made once at construction
 * and a frame decoder working on the same stream. Read continues from the last position where it
 * can and otherwise repositions. It then drains the samples left over from the previous request,
 * decodes whole frames into the view and sends the tail through the carry-over buffers. The output
 * position, the carry-over count and index, and the decoder's place in the stream must advance
 * together, since Read compares them before decoding.
 */
#include "corvane/audio/decoder/mp3_decoder.h"

#include <algorithm>
#include <limits>

#include "corvane/log/log.h"

namespace corvane::audio {
namespace {

void WriteZeros(const AudioBufferView& view, std::int64_t first, std::int64_t count) {
  if (count <= 0) return;
  const std::uint64_t channels = std::min<std::uint64_t>(view.GetNumChannels(), 2);
  for (std::uint64_t c = 0; c < channels; ++c) {
    std::fill(view.GetChannel(c) + first, view.GetChannel(c) + first + count, 0.0f);
  }
}

// The view needs at least one channel, which Read checks first.
void WriteSamples(const AudioBufferView& view, std::int64_t first, const float* left,
                  const float* right, std::int64_t count) {
  if (count <= 0) return;
  std::copy(left, left + count, view.GetChannel(0) + first);
  if (view.GetNumChannels() > 1) std::copy(right, right + count, view.GetChannel(1) + first);
}

}  // namespace

// The delegated constructor has finished the scan before this body runs, so IsValid can be asked
// here.
MP3Decoder::MP3Decoder(const std::string& utf8Path)
    : MP3Decoder(std::make_unique<mp3::Mp3FileStream>(utf8Path), &mp3::MakeLayerDecoder) {
  if (!stream_->IsOpen()) {
    CORVANE_LOG(WARNING, log::Audio) << kCannotOpen << utf8Path;
  } else if (!IsValid()) {
    CORVANE_LOG(WARNING, log::Audio) << kNoAudio << utf8Path;
  }
}

MP3Decoder::MP3Decoder(std::unique_ptr<mp3::Mp3Stream> stream, mp3::LayerDecoderFactory factory)
    : stream_(std::move(stream)) {
  // The scan has to come first because the frame decoder is built on its result.
  scan_.Scan(*stream_);
  frames_ = std::make_unique<mp3::FrameDecoder>(*stream_, scan_, factory);
}

MP3Decoder::~MP3Decoder() = default;

std::uint32_t MP3Decoder::GetLengthInFrames() const {
  // Saturates: the shell refuses anything that long by its duration anyway.
  return static_cast<std::uint32_t>(
      std::min<std::int64_t>(scan_.LengthInFrames(), std::numeric_limits<std::uint32_t>::max()));
}

std::int32_t MP3Decoder::GetBitRate() const {
  return static_cast<std::int32_t>(scan_.AverageBitRate());
}

std::int32_t MP3Decoder::GetBitsPerSample() const {
  // Encoded bits per sample frame, not a PCM depth: a bit rate of 128000 at 44100 Hz gives 2.
  return scan_.SampleRate() == 0 ? 0 : GetBitRate() / scan_.SampleRate();
}

std::uint32_t MP3Decoder::GetNumChannels() const {
  return static_cast<std::uint32_t>(scan_.Channels());
}

double MP3Decoder::GetSampleRate() const { return scan_.SampleRate(); }

bool MP3Decoder::IsValid() const { return frames_->IsValid(); }

int MP3Decoder::DecodeIntoCarryOver() {
  // DecodeFrame counts the samples of both channels together, so 2304 stereo samples are 1152
  // frames. The read index is left to the caller.
  const int samples = frames_->DecodeFrame(carryOver_[0].data(), carryOver_[1].data());
  return scan_.Channels() == 0 ? 0 : samples / scan_.Channels();
}

// With 1152 samples per frame, a start of 20000 lies in frame 17, which begins at 19584. Decoding
// starts at frame 7, the output of frames 7 to 16 is overwritten, and frame 17 stays in the
// carry-over with the index at 416.
bool MP3Decoder::Reposition(std::int64_t startFrame) {
  const std::int64_t samplesPerFrame = scan_.SamplesPerFrame();
  const std::int64_t k = startFrame / samplesPerFrame;
  const std::int64_t first = k >= kPreRollFrames ? k - kPreRollFrames : 0;
  if (first >= scan_.NumFrames()) return false;
  carryOverCount_ = 0;
  carryOverIndex_ = 0;
  frames_->Reposition(scan_.FrameOffsets()[first]);
  for (std::int64_t frame = first; frame < k; ++frame) DecodeIntoCarryOver();
  outputPosition_ = startFrame;
  carryOverIndex_ = static_cast<int>(startFrame - k * samplesPerFrame);
  carryOverCount_ = DecodeIntoCarryOver();
  // A frame that decodes short must not leave the index beyond the count, or the remainder would
  // be negative.
  carryOverIndex_ = std::min(carryOverIndex_, carryOverCount_);
  return true;
}

bool MP3Decoder::Read(std::int64_t startFrame, AudioBufferView view) {
  const std::int64_t wanted = static_cast<std::int64_t>(view.GetNumFrames());
  if (view.GetNumChannels() == 0) return false;
  const int channels = scan_.Channels();
  // Nothing of the stream lies at or beyond its length.
  if (!frames_->IsValid() || scan_.NumFrames() == 0 || channels == 0 || startFrame < 0 ||
      startFrame >= scan_.LengthInFrames()) {
    WriteZeros(view, 0, wanted);
    return false;
  }
  const std::int64_t samplesPerFrame = scan_.SamplesPerFrame();

  if (startFrame != outputPosition_ && !Reposition(startFrame)) {
    WriteZeros(view, 0, wanted);
    return false;
  }

  // The frame the reader must hold next: a mismatch with the scan means the stream is no longer
  // where the carry-over says it is.
  const std::int64_t next =
      (outputPosition_ + carryOverCount_ - carryOverIndex_ + samplesPerFrame - 1) / samplesPerFrame;
  // After that example, 20000 + 1152 - 416 is 20736, so frame 18 must come next. Past the last
  // frame there is no offset to compare.
  if (next < scan_.NumFrames() && scan_.FrameOffsets()[next] != frames_->LastHeaderOffset()) {
    // A negative start is refused above, so -1 matches no request and the next Read has to
    // reposition.
    outputPosition_ = -1;
    WriteZeros(view, 0, wanted);
    return false;
  }

  const std::int64_t length = scan_.LengthInFrames();
  const std::int64_t n = std::min(wanted, length - startFrame);
  std::int64_t done = 0;

  const std::int64_t fromCarry = std::min<std::int64_t>(n, carryOverCount_ - carryOverIndex_);
  if (fromCarry > 0) {
    WriteSamples(view, 0, carryOver_[0].data() + carryOverIndex_,
                 carryOver_[1].data() + carryOverIndex_, fromCarry);
    carryOverIndex_ += static_cast<int>(fromCarry);
    done = fromCarry;
  }
  if (carryOverIndex_ >= carryOverCount_) {
    carryOverCount_ = 0;
    carryOverIndex_ = 0;
  }

  // Whole frames straight into the view when it has room for both channels.
  if (view.GetNumChannels() >= 2) {
    // If frames are still wanted here, the carry-over has been drained, so the next decoded frame
    // belongs exactly at done.
    while (n - done >= samplesPerFrame) {
      float* left = view.GetChannel(0) + done;
      float* right = view.GetChannel(1) + done;
      const int samples = frames_->DecodeFrame(left, right);
      // A frame that decodes short becomes a full frame of silence, which keeps later frames at
      // their place in time.
      if (samples / channels != samplesPerFrame) WriteZeros(view, done, samplesPerFrame);
      done += samplesPerFrame;
    }
  }
  // The rest through the carry-over buffers, whose remainder waits for the next Read.
  while (done < n) {
    carryOverIndex_ = 0;
    carryOverCount_ = DecodeIntoCarryOver();
    // Without this exit the loop would never end, as an empty frame does not advance done.
    if (carryOverCount_ == 0) {
      WriteZeros(view, done, n - done);
      done = n;
      break;
    }
    // For 3000 frames from an empty carry-over, two whole frames give 2304, this takes 696, and
    // 456 wait for the next Read.
    const std::int64_t take = std::min<std::int64_t>(n - done, carryOverCount_);
    WriteSamples(view, done, carryOver_[0].data(), carryOver_[1].data(), take);
    carryOverIndex_ = static_cast<int>(take);
    done += take;
    if (carryOverIndex_ >= carryOverCount_) {
      carryOverCount_ = 0;
      carryOverIndex_ = 0;
    }
  }

  if (channels == 1 && view.GetNumChannels() >= 2) {
    std::copy(view.GetChannel(0), view.GetChannel(0) + n, view.GetChannel(1));
  }
  // Frames past the end of the stream are silence.
  WriteZeros(view, n, wanted - n);
  // Counts the padding too, so a caller reading on in sequence matches the position without
  // repositioning.
  outputPosition_ += wanted;
  return true;
}

}  // namespace corvane::audio
