#pragma once
// One track's open metadata: its URI and file type, the serializer that reads and writes the
// track's tags or sidecar, the values last read from the file and the edits waiting to be written.
// Writing completes the edits from the file first (a BPM without a grid, the auto-tags triple, the
// analysis flags), so an edit of one field never wipes the fields stored beside it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "corvane/core/uri.h"
#include "corvane/metadata/file_type.h"
#include "corvane/metadata/metadata_serializer.h"
#include "corvane/metadata/metadata_values.h"

namespace corvane::metadata {

class Metadata {
 public:
  // The serializer may be none: the track is then unsupported.
  Metadata(Uri uri, FileType fileType, std::unique_ptr<MetadataSerializer> serializer);
  // The copy writes through a clone of the serializer.
  Metadata(const Metadata& other);
  Metadata& operator=(const Metadata& other);
  // The source is left not loaded.
  Metadata(Metadata&& other) noexcept;
  Metadata& operator=(Metadata&& other) noexcept;
  ~Metadata();

  // A local file's metadata, with the serializer the system would choose for it; no store needed.
  static Metadata ForFile(const std::string& path);

  // Reads the file into readValues (as a whole: fields the file lost become unset). False without
  // a serializer or when the file could not be read; readValues then stays as it was.
  bool Read();
  // Completes pendingValues from the file and writes them; empties them on success. False when
  // the completion needs the file's values and the existing file cannot be read: writing then
  // would replace its gains and beatgrid by defaults.
  bool Write();
  // Writes pendingValues if anything is pending (true, and no file touched, when nothing is);
  // a failure is logged.
  bool Commit();

  // The pending BPM, else the read one, when it lies in 1 ... 999; out-of-range values are logged.
  Optional<double> GetBpm() const;
  // The read cue points with the pending cue edits applied.
  std::map<std::uint16_t, Cue> GetCuePoints() const;

  // Whether Read was called, whatever its outcome.
  bool IsLoaded() const { return loaded_; }
  const Uri& GetUri() const { return uri_; }
  FileType GetFileType() const { return fileType_; }
  bool HasSerializer() const { return serializer_ != nullptr; }
  // None for an unsupported track.
  MetadataSerializer* GetSerializer() const { return serializer_.get(); }

  // The edits waiting to be written: a caller sets only the fields it changes.
  MetadataValues pendingValues;
  // The values last read from the file.
  MetadataValues readValues;

 private:
  bool loaded_ = false;
  // The last Read succeeded, so readValues are what the file holds.
  bool readSucceeded_ = false;
  std::unique_ptr<MetadataSerializer> serializer_;
  Uri uri_;
  FileType fileType_ = FileType::UNKNOWN;
};

}  // namespace corvane::metadata
