#pragma once
// libmpg123 as the decoding benchmarks' peer: float output at every MPEG rate, the info frame
// decoded like any frame and no gapless trimming, so that it does the same work as our decoder.
#include <mpg123.h>

namespace corvane::bench {

// A handle of the named decoder (null: libmpg123's own choice, "generic": its plain C decoder)
// with the file open, or null; mpg123_delete closes it.
inline mpg123_handle* OpenMpg123(const char* path, const char* decoderName) {
  int error = 0;
  mpg123_handle* handle = mpg123_new(decoderName, &error);
  if (handle == nullptr) return nullptr;
  mpg123_param(handle, MPG123_FLAGS, MPG123_IGNORE_INFOFRAME | MPG123_QUIET | MPG123_FORCE_FLOAT,
               0.0);
  mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_format_none(handle);
  for (long rate : {16000L, 22050L, 24000L, 32000L, 44100L, 48000L}) {
    mpg123_format(handle, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  }
  if (mpg123_open(handle, path) != MPG123_OK) {
    mpg123_delete(handle);
    return nullptr;
  }
  return handle;
}

}  // namespace corvane::bench
