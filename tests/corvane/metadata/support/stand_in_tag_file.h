#pragma once
// A stand-in for an audio file's tag serializer, for tests of what is built around the real ones:
// its "tags" are the lines "title=...", "artist=..." and "bpm=..." after a first line "TAGS"; a
// file without that line reads as having no tag. It counts its reads and writes, clones included.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "corvane/metadata/metadata_serializer.h"

namespace corvane::metadata::test {

struct TagFileCalls {
  int reads = 0;
  int writes = 0;
};

class StandInTagFile : public AbstractMetadataSerializer {
 public:
  explicit StandInTagFile(std::string path,
                          std::shared_ptr<TagFileCalls> calls = std::make_shared<TagFileCalls>())
      : AbstractMetadataSerializer(std::move(path)), calls_(std::move(calls)) {}

  bool Read(MetadataValues& values) override {
    ++calls_->reads;
    std::ifstream in(GetPath());
    std::string line;
    if (!std::getline(in, line) || line != "TAGS") return false;
    while (std::getline(in, line)) {
      const std::size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      const std::string name = line.substr(0, equals);
      const std::string value = line.substr(equals + 1);
      if (name == "title") values.title = value;
      if (name == "artist") values.artist = value;
      if (name == "bpm") values.bpm = std::stod(value);
    }
    return true;
  }

  bool Write(const MetadataValues& values) override {
    ++calls_->writes;
    std::ofstream out(GetPath());
    out << "TAGS\n";
    if (values.title.IsSet()) out << "title=" << values.title.Value() << "\n";
    return static_cast<bool>(out);
  }

  std::unique_ptr<MetadataSerializer> Clone() const override {
    return std::make_unique<StandInTagFile>(GetPath(), calls_);
  }

  const TagFileCalls& Calls() const { return *calls_; }

 private:
  std::shared_ptr<TagFileCalls> calls_;
};

}  // namespace corvane::metadata::test
