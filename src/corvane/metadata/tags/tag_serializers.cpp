/*
 * Picks the serializer class for a file type and creates it on the given path. The type alone
 * decides, whatever the path's extension says, and the caller owns the result.
 */
#include "corvane/metadata/tags/tag_serializers.h"

#include "corvane/metadata/tags/aiff_file.h"
#include "corvane/metadata/tags/flac_file.h"
#include "corvane/metadata/tags/mp3_file.h"
#include "corvane/metadata/tags/mp4_file.h"
#include "corvane/metadata/tags/ogg_file.h"
#include "corvane/metadata/tags/wav_file.h"

namespace corvane::metadata {

std::unique_ptr<MetadataSerializer> CreateBuiltInTagSerializer(FileType type,
                                                               const std::string& trackPath) {
  switch (type) {
    case FileType::AIFF:
      return std::make_unique<AiffFile>(trackPath);
    case FileType::FLAC:
      return std::make_unique<FlacFile>(trackPath);
    case FileType::OGG:
      return std::make_unique<OggFile>(trackPath);
    // These three types share one container format and so one serializer.
    case FileType::M4A:
    case FileType::MP4:
    case FileType::M4V:
      return std::make_unique<Mp4File>(trackPath);
    case FileType::MP3:
      return std::make_unique<Mp3File>(trackPath);
    case FileType::WAV:
      return std::make_unique<WavFile>(trackPath);
    default:
      // Callers must test for null before use. A new file type ends up here until it gets a case
      // of its own.
      return nullptr;
  }
}

}  // namespace corvane::metadata
