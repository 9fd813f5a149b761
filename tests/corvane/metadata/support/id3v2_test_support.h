#pragma once
// ID3v2 tags built from bytes for the tests: frames in the layouts of versions 2.2, 2.3 and 2.4,
// whole tags, and a tag parsed by the tag library from such bytes as it would be from a file.

#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "corvane/metadata/blobs/bytes.h"
#include "hex.h"

namespace corvane::metadata::test {

inline Bytes SynchSafe(std::uint32_t size) {
  return {static_cast<std::uint8_t>(size >> 21 & 0x7F),
          static_cast<std::uint8_t>(size >> 14 & 0x7F), static_cast<std::uint8_t>(size >> 7 & 0x7F),
          static_cast<std::uint8_t>(size & 0x7F)};
}

// A frame: its ID, its size (24 bits in 2.2, 32 bits in 2.3, synch-safe in 2.4), two zero flag
// bytes (not in 2.2) and the field bytes.
inline Bytes Frame(int version, const std::string& id, const Bytes& fields) {
  Bytes out(id.begin(), id.end());
  const auto size = static_cast<std::uint32_t>(fields.size());
  if (version == 4) {
    const Bytes s = SynchSafe(size);
    out.insert(out.end(), s.begin(), s.end());
  } else {
    if (version == 3) out.push_back(static_cast<std::uint8_t>(size >> 24));
    out.push_back(static_cast<std::uint8_t>(size >> 16));
    out.push_back(static_cast<std::uint8_t>(size >> 8));
    out.push_back(static_cast<std::uint8_t>(size));
  }
  if (version != 2) out.insert(out.end(), {0, 0});
  out.insert(out.end(), fields.begin(), fields.end());
  return out;
}

// A tag of the version holding the frames, with some padding.
inline Bytes TagOf(int version, std::initializer_list<Bytes> frames) {
  Bytes body;
  for (const Bytes& frame : frames) body.insert(body.end(), frame.begin(), frame.end());
  body.resize(body.size() + 32, 0);
  Bytes out = TextBytes("ID3");
  out.insert(out.end(), {static_cast<std::uint8_t>(version), 0, 0});
  const Bytes s = SynchSafe(static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline TagLib::ByteVector Vector(const Bytes& bytes) {
  return TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()),
                            static_cast<unsigned>(bytes.size()));
}

inline Bytes BytesOf(const TagLib::ByteVector& v) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(v.data()),
               reinterpret_cast<const std::uint8_t*>(v.data()) + v.size());
}

// A tag read by the tag library from bytes as it reads one from the start of an MP3 file.
class ParsedTag {
 public:
  explicit ParsedTag(const Bytes& tagBytes)
      : stream_(Vector(tagBytes)),
        file_(&stream_, TagLib::ID3v2::FrameFactory::instance(), false) {}
  TagLib::ID3v2::Tag& tag() { return *file_.ID3v2Tag(true); }
  int version() { return static_cast<int>(tag().header()->majorVersion()); }

 private:
  TagLib::ByteVectorStream stream_;
  TagLib::MPEG::File file_;
};

// The tag as saved in the version and read again (what a file would hold after a save).
inline std::unique_ptr<ParsedTag> SavedAndRead(TagLib::ID3v2::Tag& tag, int version) {
  return std::make_unique<ParsedTag>(
      BytesOf(tag.render(version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4)));
}

}  // namespace corvane::metadata::test
