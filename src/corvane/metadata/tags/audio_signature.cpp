#include "corvane/metadata/tags/audio_signature.h"

namespace corvane::metadata {
namespace {

// The 12-byte header of a RIFF or IFF file: container ID, size, form type.
bool HasHeader(TagLib::File& file, const char* container, const char* form1, const char* form2) {
  file.seek(0);
  const TagLib::ByteVector header = file.readBlock(12);
  file.seek(0);
  if (header.size() < 12 || !header.startsWith(container)) return false;
  const TagLib::ByteVector form = header.mid(8, 4);
  return form == form1 || form == form2;
}

}  // namespace

bool HasMpegAudio(TagLib::MPEG::File& file) { return file.firstFrameOffset() >= 0; }

bool HasWaveHeader(TagLib::File& file) { return HasHeader(file, "RIFF", "WAVE", "WAVE"); }

bool HasAiffHeader(TagLib::File& file) { return HasHeader(file, "FORM", "AIFF", "AIFC"); }

}  // namespace corvane::metadata
