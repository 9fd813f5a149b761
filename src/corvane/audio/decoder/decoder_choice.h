#pragma once
// Which decoder opens a file, chosen by the lower-cased text after the path's last ".", and the
// one place that builds it. The framework's readers (every extension without a decoder of its
// own) live above this library; they plug in through SetFrameworkDecoderFactory.

#include <memory>
#include <string>

#include "corvane/audio/decoder/audio_decoder.h"

namespace corvane::audio {

enum class DecoderKind {
  kMpeg,       // "mp3": MP3Decoder
  kFlac,       // "flac": FlacDecoder
  kOgg,        // "ogg": OGGDecoder
  kFramework,  // anything else, or no "." at all: the plug-in framework's readers
};

// The text after the last "." of the path, lower-cased (ASCII); empty when there is no ".".
std::string GetLowerCaseExtension(const std::string& path);

DecoderKind ChooseDecoderKind(const std::string& path);

// Builds the framework's decoder of a UTF-8 path; null when it has none for the file.
using FrameworkDecoderFactory = std::unique_ptr<AudioDecoder> (*)(const std::string& path);

// Installs (or, with null, removes) the factory for DecoderKind::kFramework. Set once at start-up,
// before any decoder is made.
void SetFrameworkDecoderFactory(FrameworkDecoderFactory factory);

// The decoder for a UTF-8 path by its extension; null when that kind has no decoder (the caller's
// "could not load" path). The decoder may still be invalid: ask IsValid.
std::unique_ptr<AudioDecoder> CreateDecoder(const std::string& path);

}  // namespace corvane::audio
