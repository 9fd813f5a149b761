#include "corvane/metadata/tag_serializers.h"

namespace corvane::metadata {

std::unique_ptr<MetadataSerializer> CreateBuiltInTagSerializer(FileType type,
                                                               const std::string& trackPath) {
  (void)trackPath;
  // One case per tag serializer class as it joins the build:
  //   AIFF: AiffFile; FLAC: FlacFile; OGG: OggFile; M4A, MP4, M4V: Mp4File; MP3: Mp3File;
  //   WAV: WavFile.
  switch (type) {
    default:
      return nullptr;
  }
}

}  // namespace corvane::metadata
