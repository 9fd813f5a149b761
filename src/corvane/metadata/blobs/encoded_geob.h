#pragma once
// The encoded-object text that carries the maker's binary blobs in FLAC, Ogg Vorbis and MP4 tags,
// which have no binary object frames: the base64 of an ID3v2 GEOB frame's parts, that is the MIME
// type, 00, an empty file name and its 00, the description, 00, and the data.

#include <optional>
#include <string>
#include <string_view>

#include "corvane/metadata/blobs/bytes.h"
#include "corvane/metadata/tag_names.h"

namespace corvane::metadata {

class EncodedGeob {
 public:
  // The only MIME type made or accepted.
  static constexpr std::string_view kMimeType = tag_names::kObjectMimeType;

  // An object of that description with the MIME type above and no data yet.
  explicit EncodedGeob(std::string description);

  // The object of a base64 text, or none (with a warning for a text that decodes to a malformed
  // object; an empty text gives none without one).
  static std::optional<EncodedGeob> Parse(std::string_view text);
  // The base64 text; empty when the MIME type, the description or the data is empty.
  static std::string Encode(const EncodedGeob& geob);

  std::string mimeType;
  std::string description;
  Bytes data;
};

}  // namespace corvane::metadata
