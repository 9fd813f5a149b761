// Decoding a whole file with our FLAC and Ogg Vorbis decoders (Read in blocks of 8,192 frames, as
// the song analysis reads) against the bare library loops on the same files: libFLAC's stream
// decoder handing over integer blocks, and ov_read_float handing over float blocks. The ratio of
// each pair is our overhead. The files (one minute of tones and pink noise, 44.1 kHz stereo,
// 16- and 24-bit FLAC, Vorbis at -q 5) are made by sox, flac and oggenc on first use.
#include <FLAC/stream_decoder.h>
#include <benchmark/benchmark.h>
#include <glog/logging.h>
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/decoder/flac_decoder.h"
#include "corvane/audio/decoder/ogg_decoder.h"

namespace {

// Each benchmark decodes a whole file per iteration and opens and closes its decoder inside the
// timed loop, so both sides of a pair pay for that. Our side goes through DecodeWithOurs for
// either format, while the library loops count the frames they are handed. Both add their frames
// to the items processed, which makes the reported rates comparable as frames per second. The
// files come from a single static object that lives until the program exits.
constexpr std::uint64_t kBlock = 8192;

struct Files {
  std::string folder;
  std::string flac16;
  std::string flac24;
  std::string ogg;

  Files() {
    char pattern[] = "/tmp/corvane-flac-ogg-bench-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // holds the real path afterwards.
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
    folder = pattern;
    flac16 = folder + "/song16.flac";
    flac24 = folder + "/song24.flac";
    ogg = folder + "/song.ogg";
    const std::string synth = " synth 60 sine 220 sine 330 synth 60 pinknoise mix gain -3";
    // -R makes sox repeat the same pseudo-random noise, so separate runs decode the same signal.
    // The WAV files must exist before the encoders below read them.
    Run("sox -R -n -r 44100 -c 2 -b 16 " + folder + "/song16.wav" + synth);
    Run("sox -R -n -r 44100 -c 2 -b 24 " + folder + "/song24.wav" + synth);
    Run("flac -s -f -o " + flac16 + " " + folder + "/song16.wav");
    Run("flac -s -f -o " + flac24 + " " + folder + "/song24.wav");
    Run("oggenc -Q -q 5 -o " + ogg + " " + folder + "/song16.wav");
  }
  // Runs at program exit, as the only instance is static, and removes the WAV files along with the
  // encoded ones.
  ~Files() { std::system(("rm -rf '" + folder + "'").c_str()); }

  // Runs the command through the shell with its error output dropped; any status but zero throws,
  // so no benchmark goes on with a file that was not made.
  static void Run(const std::string& command) {
    if (std::system((command + " 2>/dev/null").c_str()) != 0) {
      throw std::runtime_error("failed: " + command);
    }
  }
};

const Files& GetFiles() {
  FLAGS_minloglevel = google::GLOG_WARNING;  // no "Positioning stream" lines in the timings
  static const Files files;
  return files;
}

// Reads from the first frame to the last in order, with the view cut to what is left. A minute at
// 44.1 kHz is 2,646,000 frames: 323 reads, the last of 8,176 frames.
void DecodeWithOurs(benchmark::State& state, corvane::audio::AudioDecoder& decoder,
                    corvane::audio::AudioBuffer& buffer) {
  const std::uint64_t length = decoder.GetLengthInFrames();
  for (std::uint64_t start = 0; start < length; start += kBlock) {
    const auto view = corvane::audio::AudioBufferView::FrameRange(
        corvane::audio::AudioBufferView(buffer), 0, std::min(kBlock, length - start));
    if (!decoder.Read(static_cast<std::int64_t>(start), view)) state.SkipWithError("Read failed");
    benchmark::DoNotOptimize(view.GetChannel(0)[0]);
  }
  // Added to the earlier iterations' sum, since this function runs once per iteration.
  state.SetItemsProcessed(state.items_processed() + static_cast<std::int64_t>(length));
}

void OurFlac(benchmark::State& state, const std::string& path) {
  corvane::audio::AudioBuffer buffer(2, kBlock);
  for (auto _ : state) {
    corvane::audio::FlacDecoder decoder(path);
    DecodeWithOurs(state, decoder, buffer);
  }
}

// libFLAC calls this for each decoded FLAC frame. The data pointer is the frame counter of
// BareLibFlac, and blocksize counts samples per channel, so the sum matches our decoder's unit.
// Returning CONTINUE keeps the decoding going.
FLAC__StreamDecoderWriteStatus TouchBlock(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* data) {
  *static_cast<std::int64_t*>(data) += frame->header.blocksize;
  benchmark::DoNotOptimize(buffer[0][0]);
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC refuses to initialise without an error callback, so an empty one is passed; the metadata
// callback may be null.
void IgnoreError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

void BareLibFlac(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    std::int64_t frames = 0;
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    FLAC__stream_decoder_init_file(decoder, path.c_str(), &TouchBlock, nullptr, &IgnoreError,
                                   &frames);
    FLAC__stream_decoder_process_until_end_of_stream(decoder);
    // Deleting also finishes the decoder and closes its file.
    FLAC__stream_decoder_delete(decoder);
    state.SetItemsProcessed(state.items_processed() + frames);
  }
}

void OurOgg(benchmark::State& state) {
  corvane::audio::AudioBuffer buffer(2, kBlock);
  for (auto _ : state) {
    corvane::audio::OGGDecoder decoder(GetFiles().ogg);
    DecodeWithOurs(state, decoder, buffer);
  }
}

void BareOvReadFloat(benchmark::State& state) {
  for (auto _ : state) {
    OggVorbis_File file;
    if (ov_fopen(GetFiles().ogg.c_str(), &file) != 0) state.SkipWithError("ov_fopen failed");
    std::int64_t frames = 0;
    for (;;) {
      float** pcm = nullptr;
      int link = 0;
      // Returns samples per channel, often fewer than asked for, so the loop counts what it got.
      // Zero is the end of the file and a negative value an error; both stop the loop. The samples
      // stay in the library's own buffers, and pcm is only pointed at them.
      const long got = ov_read_float(&file, &pcm, static_cast<int>(kBlock), &link);
      if (got <= 0) break;
      benchmark::DoNotOptimize(pcm[0][0]);
      frames += got;
    }
    // Closes the file that ov_fopen opened and frees the decoder's state.
    ov_clear(&file);
    state.SetItemsProcessed(state.items_processed() + frames);
  }
}

// The path is looked up here, before the timed loop, so making the files on first use is not
// timed.
void OurFlac16(benchmark::State& state) { OurFlac(state, GetFiles().flac16); }
void BareLibFlac16(benchmark::State& state) { BareLibFlac(state, GetFiles().flac16); }
void OurFlac24(benchmark::State& state) { OurFlac(state, GetFiles().flac24); }
void BareLibFlac24(benchmark::State& state) { BareLibFlac(state, GetFiles().flac24); }

BENCHMARK(OurFlac16)->Unit(benchmark::kMillisecond);
BENCHMARK(BareLibFlac16)->Unit(benchmark::kMillisecond);
BENCHMARK(OurFlac24)->Unit(benchmark::kMillisecond);
BENCHMARK(BareLibFlac24)->Unit(benchmark::kMillisecond);
BENCHMARK(OurOgg)->Unit(benchmark::kMillisecond);
BENCHMARK(BareOvReadFloat)->Unit(benchmark::kMillisecond);

}  // namespace
