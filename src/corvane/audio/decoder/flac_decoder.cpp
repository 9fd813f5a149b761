#include "corvane/audio/decoder/flac_decoder.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "corvane/log/log.h"
#include "corvane/platform/file_open.h"

namespace corvane::audio {
namespace {

// 16- and 24-bit samples map their extremes exactly onto -1 and +1: a positive sample is divided
// by the largest positive value, any other by the largest negative one.
void ConvertAsymmetric(const FLAC__int32* in, float* out, std::uint32_t count, float positive,
                       float negative) {
  // Four samples at a time, each divided once by the divisor its sign picks.
  const __m128 positives = _mm_set1_ps(positive);
  const __m128 negatives = _mm_set1_ps(negative);
  std::uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128 above = _mm_castsi128_ps(_mm_cmpgt_epi32(values, _mm_setzero_si128()));
    const __m128 divisors =
        _mm_or_ps(_mm_and_ps(above, positives), _mm_andnot_ps(above, negatives));
    _mm_storeu_ps(out + i, _mm_div_ps(_mm_cvtepi32_ps(values), divisors));
  }
  for (; i < count; ++i) {
    const float s = static_cast<float>(in[i]);
    out[i] = in[i] > 0 ? s / positive : s / negative;
  }
}

// Division by a power of two is exact, so multiplying by its reciprocal gives the same floats.
void ConvertByPowerOfTwo(const FLAC__int32* in, float* out, std::uint32_t count, int bits) {
  const float scale = 1.0f / static_cast<float>(std::uint64_t{1} << (bits - 1));
  for (std::uint32_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]) * scale;
}

void Convert(const FLAC__int32* in, float* out, std::uint32_t count, std::uint32_t bits) {
  if (bits == 16) {
    ConvertAsymmetric(in, out, count, 32767.0f, 32768.0f);
  } else if (bits == 24) {
    ConvertAsymmetric(in, out, count, 8388607.0f, 8388608.0f);
  } else if (bits >= 1 && bits <= 32) {
    ConvertByPowerOfTwo(in, out, count, static_cast<int>(bits));
  } else {
    std::fill(out, out + count, 0.0f);
  }
}

}  // namespace

FlacDecoder::FlacDecoder(const std::string& path) : readBuffer_(new char[kReadBufferBytes]) {
  // libFLAC asks for a few kilobytes at a time: a large buffer saves a system call for each.
  std::FILE* file = platform::OpenFileForReading(path);
  if (file != nullptr) std::setvbuf(file, readBuffer_.get(), _IOFBF, kReadBufferBytes);
  file_ = file;
  initialised_ = InitFile(file);
}

FlacDecoder::FlacDecoder(std::FILE* file) : file_(file) { initialised_ = InitFile(file); }

FlacDecoder::~FlacDecoder() {
  // Deleting a decoder that was initialised on the handle closes it; otherwise it is still ours.
  if (decoder_ != nullptr) FLAC__stream_decoder_delete(decoder_);
  if (file_ != nullptr) std::fclose(file_);
}

bool FlacDecoder::InitFile(std::FILE* file) {
  if (file == nullptr) return false;
  ResetClientState();
  decoder_ = FLAC__stream_decoder_new();
  if (decoder_ == nullptr) {
    CORVANE_LOG(INFO, log::Audio) << "ERROR: "
                                  << "FLAC__stream_decoder_new() FAILED, returned NULL\n";
    return false;
  }
  const FLAC__StreamDecoderInitStatus status =
      FLAC__stream_decoder_init_FILE(decoder_, file, &OnWrite, &OnMetadata, &OnError, &state_);
  if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return Report("FLAC__stream_decoder_init_file() FAILED");
  }
  file_ = nullptr;  // the initialised decoder closes it
  if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder_)) {
    return Report("FLAC__stream_decoder_process_until_end_of_metadata() FAILED");
  }
  // FLAC allows blocks of up to 65,535 samples; the stream says how long its own blocks get.
  for (int channel = 0; channel < 2; ++channel) {
    blockBuffers_[channel].assign(state_.maxBlockSize, 0.0f);
    state_.blockBuffers[channel] = blockBuffers_[channel].data();
  }
  state_.blockBufferSize = state_.maxBlockSize;
  // Bytes skipped before the first frame cost no audio.
  state_.damaged = false;
  return true;
}

void FlacDecoder::ResetClientState() { state_ = ClientState{}; }

bool FlacDecoder::Report(const char* text) const {
  if (text != nullptr) {
    CORVANE_LOG(INFO, log::Audio) << "FAILED, " << text;
  } else {
    CORVANE_LOG(INFO, log::Audio) << "FAILED";
  }
  const FLAC__StreamDecoderState decoderState = FLAC__stream_decoder_get_state(decoder_);
  CORVANE_LOG(INFO, log::Audio) << ", " << static_cast<int>(decoderState) << " "
                                << FLAC__StreamDecoderStateString[decoderState];
  return false;
}

void FlacDecoder::OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                             void* clientData) {
  auto* state = static_cast<ClientState*>(clientData);
  if (state->error || state->streamInfoTaken || metadata->type != FLAC__METADATA_TYPE_STREAMINFO) {
    return;
  }
  const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
  state->totalSamples = info.total_samples;
  state->sampleRate = info.sample_rate;
  state->channels = info.channels;
  state->bitsPerSample = info.bits_per_sample;
  state->minBlockSize = info.min_blocksize;
  state->maxBlockSize = info.max_blocksize;
  state->streamInfoTaken = true;
}

FLAC__StreamDecoderWriteStatus FlacDecoder::OnWrite(const FLAC__StreamDecoder*,
                                                    const FLAC__Frame* frame,
                                                    const FLAC__int32* const buffer[],
                                                    void* clientData) {
  auto* state = static_cast<ClientState*>(clientData);
  if (state->error) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  if (state->damaged) {
    const std::uint64_t first = frame->header.number.sample_number;
    if (!state->foundFrameSet || first > state->foundFrame) state->foundFrame = first;
    state->foundFrameSet = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  const std::uint32_t size = frame->header.blocksize;
  if (state->blockBuffers[0] == nullptr || size > state->blockBufferSize || size == 0) {
    CORVANE_LOG(WARNING, log::Audio) << "Unsupported file: Block of " << size
                                     << " samples is longer than the stream's maximum block size ("
                                     << state->blockBufferSize << ")";
    state->error = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  ++state->blocksTaken;
  state->blockSize = size;
  state->firstFrame = frame->header.number.sample_number;
  state->lastFrame = state->firstFrame + size - 1;
  // A block the request takes whole goes straight there: one copy fewer.
  const bool direct = state->targetFrames >= size && state->targetFrame == state->firstFrame;
  state->blockBuffered = !direct;
  float* const* outputs = direct ? state->targets : state->blockBuffers;
  const std::uint32_t bits = frame->header.bits_per_sample;
  const bool stereo = frame->header.channels == 2;
  if (outputs[0] != nullptr) Convert(buffer[0], outputs[0], size, bits);
  if (outputs[1] == nullptr) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  if (stereo) {
    Convert(buffer[1], outputs[1], size, bits);
  } else if (outputs[0] != nullptr) {
    std::memcpy(outputs[1], outputs[0], size * sizeof(float));
  } else {
    Convert(buffer[0], outputs[1], size, bits);
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacDecoder::OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                          void* clientData) {
  auto* state = static_cast<ClientState*>(clientData);
  CORVANE_LOG(INFO, log::Audio) << "ERROR: got error callback: err = " << static_cast<int>(status)
                                << " " << FLAC__StreamDecoderErrorStatusString[status];
  // A damaged frame costs only its own samples: the decoder resynchronises after it.
  state->damaged = true;
}

bool FlacDecoder::Read(std::int64_t startFrame, AudioBufferView view) {
  const std::uint64_t count = view.GetNumFrames();
  if (count > kMaxRequestFrames) {
    CORVANE_LOG(ERROR, log::Audio)
        << "Request number of samples (" << count
        << ") is greater than maximum supported sample request size (" << kMaxRequestFrames << ")";
    return false;
  }
  if (startFrame < 0 || !CheckValid(false)) return false;
  ReadRequest request;
  for (std::uint64_t channel = 0; channel < 2; ++channel) {
    if (channel < view.GetNumChannels()) request.outputs[channel] = view.GetChannel(channel);
  }
  request.start = static_cast<std::uint64_t>(startFrame);
  request.count = count;
  request.end = request.start + count - 1;
  request.cursor = request.start;
  if (Seek(&request)) return true;
  // Whatever could not be delivered is silence, never the previous block's audio.
  if (count > 0 && request.cursor <= request.end) {
    for (float* output : request.outputs) {
      if (output != nullptr) {
        std::fill(output + (request.cursor - request.start), output + count, 0.0f);
      }
    }
  }
  return false;
}

bool FlacDecoder::Seek(ReadRequest* request) {
  if (request == nullptr || request->count == 0 || request->end < request->start) return false;
  ReadRequest& r = *request;
  bool silenced = false;
  while (r.cursor <= r.end) {
    const bool decoded = state_.blockSize > 0;  // where libFLAC stands is known
    if (decoded && state_.blockBuffered && state_.firstFrame <= r.cursor &&
        r.cursor <= state_.lastFrame) {
      const std::uint64_t n = std::min(state_.lastFrame - r.cursor + 1, r.end - r.cursor + 1);
      for (int channel = 0; channel < 2; ++channel) {
        if (r.outputs[channel] == nullptr) continue;
        std::memcpy(r.outputs[channel] + (r.cursor - r.start),
                    state_.blockBuffers[channel] + (r.cursor - state_.firstFrame),
                    n * sizeof(float));
      }
      r.cursor += n;
    } else if (silentFrom_ <= r.cursor && r.cursor < silentTo_) {
      const std::uint64_t n = std::min(silentTo_ - r.cursor, r.end - r.cursor + 1);
      for (float* output : r.outputs) {
        if (output != nullptr) std::fill_n(output + (r.cursor - r.start), n, 0.0f);
      }
      r.cursor += n;
      silenced = true;
    } else if (decoded && r.cursor == state_.lastFrame + 1) {
      if (!DecodeNext(r)) return false;
      // A block that went straight into the outputs is delivered.
      if (!state_.blockBuffered && state_.firstFrame == r.cursor) r.cursor = state_.lastFrame + 1;
    } else {
      const bool positioned = Flush(r.cursor);
      CORVANE_LOG(INFO, log::Audio) << "Positioning stream: " << r.cursor;
      if (!positioned && !Resynchronise(r.cursor)) return false;
    }
  }
  return !silenced;
}

bool FlacDecoder::DecodeNext(const ReadRequest& request) {
  const std::uint64_t next = state_.lastFrame + 1;
  const std::uint64_t taken = state_.blocksTaken;
  state_.damaged = false;
  state_.foundFrameSet = false;
  for (int channel = 0; channel < 2; ++channel) {
    float* output = request.outputs[channel];
    state_.targets[channel] =
        output != nullptr ? output + (request.cursor - request.start) : nullptr;
  }
  state_.targetFrame = request.cursor;
  state_.targetFrames = request.end - request.cursor + 1;
  FLAC__stream_decoder_process_single(decoder_);
  state_.targetFrames = 0;
  if (state_.damaged) return Resynchronise(next);
  // No new block: the end of the stream, or libFLAC stopped.
  if (state_.blocksTaken == taken) return false;
  if (state_.firstFrame > next) {
    silentFrom_ = next;
    silentTo_ = state_.firstFrame;
  }
  return true;
}

bool FlacDecoder::Resynchronise(std::uint64_t from) {
  // Frames tried one after the other before the search leaves it to the one libFLAC found.
  constexpr int kFramesTried = 64;
  const bool found = state_.foundFrameSet && state_.foundFrame > from;
  const std::uint64_t foundFrame = state_.foundFrame;
  const std::uint64_t end =
      state_.totalSamples > 0 ? state_.totalSamples : std::numeric_limits<std::uint64_t>::max();
  const auto resumeAt = [this, from](std::uint64_t frame) {
    silentFrom_ = from;
    silentTo_ = frame;
    CORVANE_LOG(INFO, log::Audio) << "Damaged frames " << from << " to " << frame - 1
                                  << " replaced by silence";
    return true;
  };
  // In a stream of one block size every frame begins at a multiple of it: the frames after the
  // damaged one are tried in turn, since libFLAC's own search can pass over an intact frame. In
  // other streams only the frame libFLAC found is known.
  std::uint64_t next = from;
  if (state_.minBlockSize == state_.maxBlockSize && state_.minBlockSize > 0) {
    const std::uint64_t step = state_.minBlockSize;
    next = from - from % step + step;
    for (int tried = 0; tried < kFramesTried && next < end; ++tried, next += step) {
      if (Flush(next)) return resumeAt(next);
    }
  }
  if (found && foundFrame >= next && foundFrame < end && Flush(foundFrame)) {
    return resumeAt(foundFrame);
  }
  silentFrom_ = from;
  silentTo_ = std::numeric_limits<std::uint64_t>::max();
  CORVANE_LOG(INFO, log::Audio) << "Damaged frames from " << from
                                << " on: no frame decodes after them";
  return false;
}

bool FlacDecoder::Flush(std::uint64_t frame) {
  if (decoder_ == nullptr) return false;
  state_.damaged = false;
  state_.foundFrameSet = false;
  const std::uint64_t taken = state_.blocksTaken;
  if (FLAC__stream_decoder_seek_absolute(decoder_, frame) && state_.blocksTaken > taken &&
      !state_.damaged && state_.firstFrame <= frame && frame <= state_.lastFrame) {
    return true;
  }
  // libFLAC is somewhere else now, and after a failed seek it needs a flush to decode again.
  state_.blockSize = 0;
  state_.damaged = false;
  if (!FLAC__stream_decoder_flush(decoder_)) Report("FLAC__stream_decoder_flush() FAILED");
  return false;
}

bool FlacDecoder::CheckValid(bool log) const {
  const char* reason = nullptr;
  if (!initialised_) {
    reason = "Unsupported file: Uninitialized decoder";
  } else if (state_.channels == 0) {
    reason = "Unsupported file: Invalid channel count";
  } else if (state_.sampleRate == 0) {
    reason = "Unsupported file: Invalid sample rate";
  } else if (state_.bitsPerSample == 0) {
    reason = "Unsupported file: Invalid bits per sample";
  } else if (state_.sampleRate > kMaxSampleRate) {
    reason = "Unsupported file: Sample rate greater than 384kHz";
  } else if (state_.totalSamples > std::numeric_limits<std::uint32_t>::max()) {
    // The length is reported in 32 bits; a longer stream would pass every check with a wrapped one.
    reason = "Unsupported file: More than 4294967295 samples";
  }
  if (reason == nullptr) return true;
  if (log) CORVANE_LOG(WARNING, log::Audio) << reason;
  return false;
}

bool FlacDecoder::IsValid() const { return CheckValid(true); }

std::uint32_t FlacDecoder::GetLengthInFrames() const {
  return static_cast<std::uint32_t>(state_.totalSamples);
}

std::int32_t FlacDecoder::GetBitRate() const {
  if (state_.sampleRate == 0) return 0;
  const std::uint64_t rate = state_.totalSamples / state_.sampleRate * 8000;
  return static_cast<std::int32_t>(
      std::min<std::uint64_t>(rate, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t FlacDecoder::GetBitsPerSample() const {
  return static_cast<std::int32_t>(state_.bitsPerSample);
}

std::uint32_t FlacDecoder::GetNumChannels() const { return state_.channels; }

double FlacDecoder::GetSampleRate() const { return state_.sampleRate; }

}  // namespace corvane::audio
