// The FLAC decoder on arbitrary bytes, through the harness both decoders' fuzzers share.
#include <cstddef>
#include <cstdint>

#include "corvane/audio/decoder/flac_decoder.h"
#include "decoder_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvane::fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return corvane::fuzz::ExerciseDecoder<corvane::audio::FlacDecoder>(data, size);
}
