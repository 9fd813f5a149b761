#pragma once
// The decoder of ".flac" source songs: drives libFLAC's stream decoder on a C file handle, converts
// every decoded block once into two float block buffers and serves Read requests from them,
// decoding further blocks or repositioning libFLAC as a request needs.

#include <FLAC/stream_decoder.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "corvane/audio/decoder/audio_decoder.h"

namespace corvane::audio {

class FlacDecoder : public AudioDecoder {
 public:
  // The largest Read request, in frames.
  static constexpr std::uint64_t kMaxRequestFrames = 16384;
  // Streams claiming a higher rate are refused: the analysers' memory grows with the rate.
  static constexpr std::uint32_t kMaxSampleRate = 384000;

  // What the libFLAC callbacks share with the decoder.
  struct ClientState {
    float* blockBuffers[2] = {nullptr, nullptr};  // set once the metadata has been read
    std::uint32_t blockBufferSize = 0;            // samples each block buffer holds
    std::uint32_t blockSize = 0;                  // samples of the last decoded block
    std::uint64_t firstFrame = 0;                 // that block's first and last frame, inclusive
    std::uint64_t lastFrame = 0;
    // The block buffers hold that block (it may have gone straight to a request instead).
    bool blockBuffered = false;
    // While set, a block that begins at targetFrame and fits in targetFrames frames is converted
    // straight into the target outputs (either may be null) rather than into the block buffers.
    float* targets[2] = {nullptr, nullptr};
    std::uint64_t targetFrame = 0;
    std::uint64_t targetFrames = 0;
    std::uint64_t totalSamples = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bitsPerSample = 0;
    std::uint32_t minBlockSize = 0;
    std::uint32_t maxBlockSize = 0;
    bool streamInfoTaken = false;
    // An unrecoverable error: every later block is refused.
    bool error = false;
    // libFLAC reported a damaged frame since the decoder was last positioned. What it hands over
    // next (silence for what it lost, and the frame it found after, whose samples its silence may
    // have overwritten) is not taken: the decoder resynchronises itself.
    bool damaged = false;
    // The highest first frame of the blocks not taken: where libFLAC found the next frame.
    bool foundFrameSet = false;
    std::uint64_t foundFrame = 0;
    // Counts the blocks taken, so that a decoding step that took none shows.
    std::uint64_t blocksTaken = 0;
  };

  // Opens the file at the UTF-8 path.
  explicit FlacDecoder(const std::string& path);
  // Takes the open handle (for example one over memory) and closes it exactly once.
  explicit FlacDecoder(std::FILE* file);
  ~FlacDecoder() override;
  FlacDecoder(const FlacDecoder&) = delete;
  FlacDecoder& operator=(const FlacDecoder&) = delete;

  // At most kMaxRequestFrames frames; a single-channel (or more than two-channel) stream gives its
  // first channel in both outputs. False, with the undelivered rest of the view zeroed, when the
  // stream ends early, libFLAC stops, or a damaged frame had to be replaced by zeros.
  bool Read(std::int64_t startFrame, AudioBufferView view) override;
  std::uint32_t GetLengthInFrames() const override;
  std::int32_t GetBitRate() const override;
  std::int32_t GetBitsPerSample() const override;
  std::uint32_t GetNumChannels() const override;
  double GetSampleRate() const override;
  // Logs the first reason for refusing the stream at WARNING.
  bool IsValid() const override;

 protected:
  // One Read: the two outputs, frames start ... end inclusive, and the next frame to deliver.
  struct ReadRequest {
    float* outputs[2] = {nullptr, nullptr};
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t count = 0;
    std::uint64_t cursor = 0;
  };

  // Fills a request from the buffered block and further decoded blocks, repositioning first when
  // the buffered block neither holds the cursor nor ends just before it.
  virtual bool Seek(ReadRequest* request);
  // Repositions libFLAC to the frame; true when the block beginning there was decoded.
  virtual bool Flush(std::uint64_t frame);
  virtual bool InitFile(std::FILE* file);
  virtual void ResetClientState();

 private:
  static FLAC__StreamDecoderWriteStatus OnWrite(const FLAC__StreamDecoder* decoder,
                                                const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[],
                                                void* clientData);
  static void OnMetadata(const FLAC__StreamDecoder* decoder, const FLAC__StreamMetadata* metadata,
                         void* clientData);
  static void OnError(const FLAC__StreamDecoder* decoder, FLAC__StreamDecoderErrorStatus status,
                      void* clientData);
  bool Report(const char* text) const;
  bool CheckValid(bool log) const;
  // Decodes the next block, straight into the request's outputs at its cursor where the block
  // begins there and fits; after damage, resynchronises. False when no block follows.
  bool DecodeNext(const ReadRequest& request);
  // Frames from `from` on were lost in damage: buffers the next frame that decodes after them,
  // and remembers the frames before it as silence. False when none does.
  bool Resynchronise(std::uint64_t from);

  // Frames [silentFrom_, silentTo_) were lost in damage (silentTo_ is the maximum when no frame
  // decodes after them): a request inside them gets silence without repositioning, so that reads
  // of any size and start give the same samples.
  std::uint64_t silentFrom_ = 0;
  std::uint64_t silentTo_ = 0;

  // The stdio buffer of a file the decoder opened itself; it outlives the handle.
  static constexpr std::size_t kReadBufferBytes = std::size_t{1} << 18;
  std::unique_ptr<char[]> readBuffer_;
  std::FILE* file_ = nullptr;  // owned until libFLAC's decoder takes it
  bool initialised_ = false;
  FLAC__StreamDecoder* decoder_ = nullptr;
  ClientState state_;
  std::vector<float> blockBuffers_[2];
};

}  // namespace corvane::audio
