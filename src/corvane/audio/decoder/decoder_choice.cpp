/*
 * Chooses a decoder from the spelling of the path alone, without opening the file to decide. Three
 * extensions lead to the library's own decoders; other paths go to a factory registered at run
 * time, and without one the result is null.
 */
#include "corvane/audio/decoder/decoder_choice.h"

#include <atomic>

#include "corvane/audio/decoder/flac_decoder.h"
#include "corvane/audio/decoder/mp3_decoder.h"
#include "corvane/audio/decoder/ogg_decoder.h"

namespace corvane::audio {
namespace {

// Atomic, so one thread may register the factory while another creates decoders.
std::atomic<FrameworkDecoderFactory> frameworkFactory{nullptr};

}  // namespace

// Takes what follows the last dot anywhere in the path: "a.MP3" gives "mp3", but "a.b/c" gives
// "b/c". Only ASCII letters are lowered, independent of the locale.
std::string GetLowerCaseExtension(const std::string& path) {
  const auto dot = path.rfind('.');
  if (dot == std::string::npos) return {};
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

DecoderKind ChooseDecoderKind(const std::string& path) {
  const std::string extension = GetLowerCaseExtension(path);
  if (extension == "mp3") return DecoderKind::kMpeg;
  if (extension == "flac") return DecoderKind::kFlac;
  if (extension == "ogg") return DecoderKind::kOgg;
  return DecoderKind::kFramework;
}

void SetFrameworkDecoderFactory(FrameworkDecoderFactory factory) {
  frameworkFactory.store(factory);
}

std::unique_ptr<AudioDecoder> CreateDecoder(const std::string& path) {
  switch (ChooseDecoderKind(path)) {
    // Each decoder of this library is built here once it exists, e.g.
    // case DecoderKind::kMpeg: return std::make_unique<MP3Decoder>(path);
    case DecoderKind::kMpeg:
      return std::make_unique<MP3Decoder>(path);
    case DecoderKind::kFlac:
      return std::make_unique<FlacDecoder>(path);
    case DecoderKind::kOgg:
      return std::make_unique<OGGDecoder>(path);
    case DecoderKind::kFramework:
      break;
  }
  // Loaded once, so the pointer tested is the one called.
  const FrameworkDecoderFactory factory = frameworkFactory.load();
  return factory != nullptr ? factory(path) : nullptr;
}

}  // namespace corvane::audio
