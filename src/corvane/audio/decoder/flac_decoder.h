#pragma once
// The decoder of ".flac" source songs: drives libFLAC's stream decoder on a C file handle, converts
// every decoded block once into two float block buffers and serves Read requests from them,
// decoding further blocks or repositioning libFLAC as a request needs.

#include <FLAC/stream_decoder.h>

#include <cstdint>
#include <cstdio>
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
    std::uint64_t totalSamples = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bitsPerSample = 0;
    std::uint32_t maxBlockSize = 0;
    bool streamInfoTaken = false;
    // An unrecoverable error: every later block is refused.
    bool error = false;
    // Damaged frames: libFLAC reports them and goes on, handing over silence in their place. A
    // frame that failed its checksum arrives next; frames lost with a broken header or sync are
    // filled in once the next good frame is found.
    bool crcMismatch = false;
    bool framesLost = false;
    // Whether the buffered block is such silence instead of the stream's audio.
    bool blockDamaged = false;
    // The frames from lostFrom up to the buffered block's first were lost before it and were
    // delivered as silence: a later request inside them goes on with silence without
    // repositioning, so reads of any size give what one uninterrupted read gives.
    bool framesLostBeforeBlock = false;
    std::uint64_t lostFrom = 0;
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
  // Repositions libFLAC to the frame (its block then arrives through the write callback).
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

  std::FILE* file_ = nullptr;  // owned until libFLAC's decoder takes it
  bool initialised_ = false;
  FLAC__StreamDecoder* decoder_ = nullptr;
  ClientState state_;
  std::vector<float> blockBuffers_[2];
};

}  // namespace corvane::audio
