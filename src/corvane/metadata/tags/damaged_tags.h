#pragma once
// Whether a tag that is present on disk reads back whole. The tag library gives up on a tag at the
// first bad size field (a frame size past the tag's end, a comment count far beyond the block) and
// reports an empty or partial tag as if that were all; a write would then keep only its own
// fields and drop the rest of the bytes, which were still in the file. A damaged tag is reported
// and never rewritten.

#include <string>

#include <taglib/id3v2tag.h>
#include <taglib/tbytevector.h>

namespace corvane::metadata {

// Where a file keeps its ID3v2 tag: at its start (MP3) or in the "ID3 " chunk of a RIFF (WAV) or
// IFF (AIFF) file.
enum class Id3v2Place { kFileStart, kRiffChunk, kIffChunk };

// The ID3v2 tag of the file at path, as the tag library parsed it from there: its frames and the
// zero padding after them fill the tag. True when the file has no such tag.
bool Id3v2TagIsWhole(const std::string& path, Id3v2Place place, const TagLib::ID3v2::Tag& tag);

// The FLAC file's Vorbis comment block: its vendor text and every field, as many as it counts,
// lie inside the block. True when the file has no comment block.
bool FlacCommentIsWhole(const std::string& path);
// The same for the comment header packet of an Ogg Vorbis stream ("\x03vorbis", the comment and
// its framing bit).
bool OggCommentPacketIsWhole(const TagLib::ByteVector& packet);

// Logs at WARNING on "Metadata" that the tags of the file are damaged and are left as they are;
// false.
bool WarnDamaged(const std::string& path, const char* kind);

}  // namespace corvane::metadata
