/*
 * Decodes a stereo WAV resource completely into memory and stores it in a new audio cache with one
 * write at frame 0. Bytes pass from the resource stream to the WAV reader, then through a sample
 * buffer into the cache. The two metronome sounds load independently, so one can be null while the
 * other is present.
 */
#include "corvane/quillfin/resources/resource_audio.h"

#include <iterator>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/decoder/wav_reader.h"

namespace corvane::quillfin {
namespace {

constexpr std::uint64_t kChunkFrames = 8192;

}  // namespace

std::unique_ptr<audio::AudioCache> LoadResourceAudio(const Resources& resources,
                                                     const std::string& path) {
  std::istringstream stream = resources.GetResource(path);
  if (!stream.good()) return nullptr;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(stream)),
                                  std::istreambuf_iterator<char>());
  audio::WavReader reader(std::move(bytes));
  if (!reader.Validate() || reader.GetNumChannels() != 2) return nullptr;
  const std::uint32_t frames = reader.GetNumFrames();
  audio::AudioBuffer buffer(2, frames);
  if (!reader.Read(0, audio::AudioBufferView(buffer))) return nullptr;
  // Bits per second, from whole bytes per sample and two channels: 16 bits at 44100 Hz give 2 * 2
  // * 44100 * 8 = 1411200.
  const double bitRate = (reader.GetBitsPerSample() / 8) * 2.0 * reader.GetSampleRate() * 8.0;
  auto cache = std::make_unique<audio::AudioCache>(
      path, reader.GetSampleRate(), frames, static_cast<std::int32_t>(bitRate), kChunkFrames);
  cache->GetAudioChunkCache().Write(0, audio::AudioBufferView(buffer));
  return cache;
}

MetronomeSounds LoadMetronomeSounds(const Resources& resources) {
  MetronomeSounds sounds;
  sounds.high = LoadResourceAudio(resources, kMetronomeHighPath);
  sounds.low = LoadResourceAudio(resources, kMetronomeLowPath);
  return sounds;
}

}  // namespace corvane::quillfin
