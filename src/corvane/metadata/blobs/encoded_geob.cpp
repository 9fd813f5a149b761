/*
 * Packs a described binary object into base64 text and unpacks it again. Parse decodes the text,
 * then steps from one 00 to the next, each search starting just past the previous terminator, and
 * gives up at the first field that breaks the layout. Encode writes the same fields in the same
 * order.
 */
#include "corvane/metadata/blobs/encoded_geob.h"

#include <algorithm>

#include "corvane/log/log.h"
#include "corvane/metadata/blobs/base64.h"

namespace corvane::metadata {

EncodedGeob::EncodedGeob(std::string description)
    : mimeType(kMimeType), description(std::move(description)) {}

std::optional<EncodedGeob> EncodedGeob::Parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const Bytes bytes = Base64Decode(text);
  const auto begin = bytes.begin();
  const auto end = bytes.end();

  const auto mimeEnd = std::find(begin, end, 0);
  // The test for a missing terminator comes first, so empty decoded bytes are turned away before a
  // view is made of them.
  if (mimeEnd == end || mimeEnd == begin ||
      std::string_view(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::size_t>(mimeEnd - begin)) != kMimeType) {
    CORVANE_LOG(WARNING, log::Metadata) << "Invalid MIME Type in EncodedGeob.";
    return std::nullopt;
  }
  const auto fileNameEnd = std::find(mimeEnd + 1, end, 0);
  if (fileNameEnd == end) return std::nullopt;
  // Two adjacent terminators mean an empty file name, the only kind accepted.
  if (fileNameEnd != mimeEnd + 1) {
    CORVANE_LOG(WARNING, log::Metadata) << "Invalid filename in EncodedGeob.";
    return std::nullopt;
  }
  const auto descriptionEnd = std::find(fileNameEnd + 1, end, 0);
  if (descriptionEnd == end || descriptionEnd == fileNameEnd + 1) {
    CORVANE_LOG(WARNING, log::Metadata) << "Invalid description in EncodedGeob.";
    return std::nullopt;
  }
  if (descriptionEnd + 1 == end) {
    CORVANE_LOG(WARNING, log::Metadata) << "Invalid data in EncodedGeob.";
    return std::nullopt;
  }
  EncodedGeob geob(std::string(fileNameEnd + 1, descriptionEnd));
  // The data is not searched for a terminator, so it may itself contain 00 bytes.
  geob.data.assign(descriptionEnd + 1, end);
  return geob;
}

std::string EncodedGeob::Encode(const EncodedGeob& geob) {
  if (geob.mimeType.empty() || geob.description.empty() || geob.data.empty()) return {};
  Bytes bytes;
  // The 3 covers the terminators of MIME type, file name and description.
  bytes.reserve(geob.mimeType.size() + geob.description.size() + 3 + geob.data.size());
  WriteTerminatedString(geob.mimeType, bytes);
  bytes.push_back(0);  // the file name, always empty
  WriteTerminatedString(geob.description, bytes);
  bytes.insert(bytes.end(), geob.data.begin(), geob.data.end());
  return Base64Text(bytes);
}

}  // namespace corvane::metadata
