#pragma once
// The interface of every track-metadata serializer (the tags of an audio file, or a sidecar file),
// and the common base of those that serve one file by its path.

#include <memory>
#include <string>

#include "corvane/metadata/metadata_values.h"

namespace corvane::metadata {

class MetadataSerializer {
 public:
  virtual ~MetadataSerializer() = default;
  // Fills the fields that the file holds into values; true when the file was read.
  virtual bool Read(MetadataValues& values) = 0;
  // Lays the set fields of values over what the file holds and saves the file.
  virtual bool Write(const MetadataValues& values) = 0;
  // Whether the serializer may create its file when it is missing.
  virtual bool CanCreate() const = 0;
  virtual bool Exists() const = 0;
  virtual bool IsReadable() const = 0;
  virtual bool CanWrite() const = 0;
  // The UTF-8 path of the file it serves.
  virtual const std::string& GetPath() const = 0;
  // A new, independent serializer for the same file.
  virtual std::unique_ptr<MetadataSerializer> Clone() const = 0;
};

// Holds the file's path; answers the questions about the file from the file system.
class AbstractMetadataSerializer : public MetadataSerializer {
 public:
  explicit AbstractMetadataSerializer(std::string path) : path_(std::move(path)) {}

  bool CanCreate() const override { return false; }
  bool Exists() const override;
  bool IsReadable() const override;
  // An existing, writable file; or a missing one that the serializer may create.
  bool CanWrite() const override;
  const std::string& GetPath() const override { return path_; }

 private:
  std::string path_;
};

}  // namespace corvane::metadata
