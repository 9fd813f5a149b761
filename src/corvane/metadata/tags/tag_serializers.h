#pragma once
// The serializers of the tags inside audio files, by file type: the one place that knows which
// tag serializer class serves which type.

#include <functional>
#include <memory>
#include <string>

#include "corvane/metadata/file_type.h"
#include "corvane/metadata/metadata_serializer.h"

namespace corvane::metadata {

// Makes the tag serializer of a file type on a track path; none for a type without one.
using TagSerializerFactory =
    std::function<std::unique_ptr<MetadataSerializer>(FileType, const std::string& trackPath)>;

// The system's tag serializers. A type whose tag serializer is not part of the build yet gets
// none, so its tracks are treated as unsupported.
std::unique_ptr<MetadataSerializer> CreateBuiltInTagSerializer(FileType type,
                                                               const std::string& trackPath);

}  // namespace corvane::metadata
