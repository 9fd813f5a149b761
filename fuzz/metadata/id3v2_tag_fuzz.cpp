// The ID3v2 mapping on tags the tag library parses from fuzzed bytes: the first byte picks the tag
// version, the rest are the frames. Reading, writing what was read back in another version and
// reading the saved tag again must never crash.
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "corvane/metadata/tags/id3v2_mapping.h"
#include "quiet_log.h"

namespace {

TagLib::ByteVector TagBytes(int version, const std::uint8_t* frames, std::size_t size) {
  TagLib::ByteVector tag("ID3", 3);
  tag.append(static_cast<char>(version));
  tag.append(TagLib::ByteVector(2, '\0'));
  const auto s = static_cast<std::uint32_t>(size);
  for (int shift : {21, 14, 7, 0}) tag.append(static_cast<char>(s >> shift & 0x7F));
  tag.append(
      TagLib::ByteVector(reinterpret_cast<const char*>(frames), static_cast<unsigned>(size)));
  return tag;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::metadata;
  if (size < 1 || size > (1u << 20)) return 0;
  const int version = 2 + data[0] % 3;
  const int target = data[0] & 0x80 ? 4 : 3;
  TagLib::ByteVectorStream stream(TagBytes(version, data + 1, size - 1));
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
  const MetadataValues values = id3v2::ReadTag(*tag, version);
  id3v2::WriteTag(*tag, values, version, target);
  TagLib::ByteVectorStream saved(tag->render(id3v2::ToTagLibVersion(target)));
  TagLib::MPEG::File again(&saved, TagLib::ID3v2::FrameFactory::instance(), false);
  id3v2::ReadTag(*again.ID3v2Tag(true), target);
  return 0;
}
