#pragma once
// A track's file type, named by its file extension, and what the system can keep for each type:
// metadata in the file's own tags, in an XML sidecar file, or nothing.

#include <cstdint>
#include <string>

#include "corvane/core/path_style.h"

namespace corvane::metadata {

enum class FileType : std::int32_t {
  AIFF = 0,
  FLAC = 1,
  OGG = 2,
  M4A = 3,
  MP3 = 4,
  MP4 = 5,
  WAV = 6,
  AAC = 7,
  THREE_GP = 8,
  AVI = 9,
  DV = 10,
  FLV = 11,
  M4V = 12,
  MOV = 13,
  MPEG = 14,
  QTZ = 15,
  SWF = 16,
  SWAV = 17,
  XML = 18,
  MIDI = 19,
  SSP = 20,
  DECK = 21,
  INSTRUMENT = 22,
  PACK = 23,
  EFFECT = 24,
  // 25 is not given to any extension.
  UNKNOWN = 26,
};

// The type of the path's extension, compared without regard to ASCII letter case; UNKNOWN for
// an extension not in the table and for a name without one.
FileType GetFileType(const std::string& path, PathStyle style = kNativePathStyle);

// Whether the type's tags can hold the track's metadata (AIFF, FLAC, OGG, M4A, MP3, MP4, WAV, M4V).
bool HasTagSerializer(FileType type);
// Whether the track's metadata may live in a sidecar file: the types with tags, and AAC, AVI,
// DV, MOV and MPEG, whose tags the system does not write.
bool SupportsSidecar(FileType type);

}  // namespace corvane::metadata
