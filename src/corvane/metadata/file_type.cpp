/*
 * Finds a file's type by looking its extension up in a table, and answers from that type alone
 * where metadata can be kept. The file itself is never opened, so a renamed file takes the type of
 * its new extension. The two capability checks build on each other: sidecar support is a short
 * list of extra types plus whatever has a tag serializer.
 */
#include "corvane/metadata/file_type.h"

#include <map>
#include <utility>
#include <vector>

#include "corvane/filesystem/paths.h"

namespace corvane::metadata {
namespace {

using ExtensionMap = std::map<std::string, FileType>;

ExtensionMap BuildExtensionMap() {
  const std::vector<std::pair<FileType, std::vector<const char*>>> table = {
      {FileType::AIFF, {"aiff", "aif", "aifc"}},
      {FileType::FLAC, {"flac"}},
      {FileType::OGG, {"ogg"}},
      {FileType::M4A, {"m4a"}},
      {FileType::MP3, {"mp3"}},
      {FileType::MP4, {"mp4"}},
      {FileType::WAV, {"wav"}},
      {FileType::AAC, {"aac"}},
      {FileType::THREE_GP, {"3gp"}},
      {FileType::AVI, {"avi"}},
      {FileType::DV, {"dv"}},
      {FileType::FLV, {"flv"}},
      {FileType::M4V, {"m4v"}},
      {FileType::MOV, {"mov"}},
      {FileType::MPEG, {"mpeg", "mpg"}},
      {FileType::QTZ, {"qtz"}},
      {FileType::SWF, {"swf"}},
      {FileType::SWAV, {"swav"}},
      {FileType::XML, {"xml"}},
      {FileType::MIDI, {"mid", "midi"}},
      {FileType::SSP, {"ssp"}},
      {FileType::DECK, {"corvane-deck"}},
      {FileType::INSTRUMENT, {"corvane-instrument"}},
      {FileType::PACK, {"corvane-pack"}},
      {FileType::EFFECT, {"corvane-effect"}},
  };
  // Turns the table round so that each extension is a key. Keys must be lower case and without a
  // dot, because GetFileType looks them up in that form.
  ExtensionMap map;
  for (const auto& [type, extensions] : table) {
    for (const char* extension : extensions) map.emplace(extension, type);
  }
  return map;
}

const ExtensionMap& Extensions() {
  // Built on the first call and only read afterwards; the language makes that first initialisation
  // safe between threads.
  static const ExtensionMap map = BuildExtensionMap();
  return map;
}

// Only ASCII letters change: the host's locale must not make two spellings of one name differ.
std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

FileType GetFileType(const std::string& path, PathStyle style) {
  std::string extension = filesystem::GetExtension(path, style);
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  // "Song.AIF" is looked up as "aif" and gives AIFF; an empty extension matches no key and gives
  // UNKNOWN.
  const auto found = Extensions().find(AsciiLower(extension));
  return found == Extensions().end() ? FileType::UNKNOWN : found->second;
}

bool HasTagSerializer(FileType type) {
  switch (type) {
    case FileType::AIFF:
    case FileType::FLAC:
    case FileType::OGG:
    case FileType::M4A:
    case FileType::MP3:
    case FileType::MP4:
    case FileType::WAV:
    case FileType::M4V:
      return true;
    default:
      return false;
  }
}

bool SupportsSidecar(FileType type) {
  switch (type) {
    case FileType::AAC:
    case FileType::AVI:
    case FileType::DV:
    case FileType::MOV:
    case FileType::MPEG:
      return true;
    default:
      // A type added to HasTagSerializer gains sidecar support here as well.
      return HasTagSerializer(type);
  }
}

}  // namespace corvane::metadata
