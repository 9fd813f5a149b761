#pragma once
// A serializer over an in-memory "file" for tests of the metadata object and the store. The file is
// shared by every clone, records each read and write (values, thread, order), can be made missing
// or failing, and can hold writes at a gate so a test decides when a running write ends. It also
// counts writers inside Write at once, so overlapping writes of one file show.

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvane/metadata/metadata_serializer.h"
#include "corvane/metadata/store/metadata_serializer_provider.h"

namespace corvane::metadata::test {

class RecordingFile {
 public:
  explicit RecordingFile(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }

  // What the file holds.
  void SetStored(const MetadataValues& values) {
    std::lock_guard<std::mutex> lock(mutex_);
    stored_ = values;
  }
  MetadataValues Stored() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stored_;
  }
  void SetExists(bool exists) {
    std::lock_guard<std::mutex> lock(mutex_);
    exists_ = exists;
  }
  void SetCanCreate(bool canCreate) {
    std::lock_guard<std::mutex> lock(mutex_);
    canCreate_ = canCreate;
  }
  void SetReadFails(bool fails) {
    std::lock_guard<std::mutex> lock(mutex_);
    readFails_ = fails;
  }
  void SetWriteFails(bool fails) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeFails_ = fails;
  }

  // From now on every write waits inside Write until OpenGate.
  void CloseGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gateOpen_ = false;
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gateOpen_ = true;
    changed_.notify_all();
  }
  // Blocks until count writes have entered Write (whether they finished or wait at the gate).
  void WaitForWritesEntered(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return entered_ >= count; });
  }

  int Reads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }
  // The values of each write call, in order.
  std::vector<MetadataValues> Writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }
  std::vector<std::thread::id> WriteThreads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writeThreads_;
  }
  int MostWritersAtOnce() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mostWriters_;
  }

  bool Read(MetadataValues& values) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++reads_;
    if (!exists_ || readFails_) return false;
    values = stored_;
    return true;
  }

  bool Write(const MetadataValues& values) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered_;
    ++writers_;
    mostWriters_ = std::max(mostWriters_, writers_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return gateOpen_; });
    --writers_;
    writes_.push_back(values);
    writeThreads_.push_back(std::this_thread::get_id());
    if (writeFails_ || (!exists_ && !canCreate_)) return false;
    stored_.Merge(values);
    exists_ = true;
    return true;
  }

  bool Exists() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exists_;
  }
  bool CanCreate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return canCreate_;
  }

 private:
  const std::string path_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  MetadataValues stored_;
  bool exists_ = true;
  bool canCreate_ = false;
  bool readFails_ = false;
  bool writeFails_ = false;
  bool gateOpen_ = true;
  int entered_ = 0;
  int writers_ = 0;
  int mostWriters_ = 0;
  int reads_ = 0;
  std::vector<MetadataValues> writes_;
  std::vector<std::thread::id> writeThreads_;
};

class RecordingSerializer : public MetadataSerializer {
 public:
  explicit RecordingSerializer(std::shared_ptr<RecordingFile> file) : file_(std::move(file)) {}

  bool Read(MetadataValues& values) override { return file_->Read(values); }
  bool Write(const MetadataValues& values) override { return file_->Write(values); }
  bool CanCreate() const override { return file_->CanCreate(); }
  bool Exists() const override { return file_->Exists(); }
  bool IsReadable() const override { return file_->Exists(); }
  bool CanWrite() const override { return true; }
  const std::string& GetPath() const override { return file_->Path(); }
  std::unique_ptr<MetadataSerializer> Clone() const override {
    return std::make_unique<RecordingSerializer>(file_);
  }

 private:
  std::shared_ptr<RecordingFile> file_;
};

// Serves a RecordingFile per track path, made on first use; the store's seam for its serializers.
class RecordingProvider : public MetadataSerializerProvider {
 public:
  std::unique_ptr<MetadataSerializer> CreateSerializer(
      const std::string& trackPath) const override {
    return std::make_unique<RecordingSerializer>(File(trackPath));
  }
  std::string GetXmlPath(const std::string&) const override { return ""; }

  std::shared_ptr<RecordingFile> File(const std::string& trackPath) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<RecordingFile>& file = files_[trackPath];
    if (!file) file = std::make_shared<RecordingFile>(trackPath);
    return file;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::shared_ptr<RecordingFile>> files_;
};

}  // namespace corvane::metadata::test
