#pragma once
// The hidden copy of a track that a tag write works on: ".<name>.<random>.tmp", beside the track
// or in the temporary folder. Its writer holds a lock on it while it lives, so the copy that a
// killed writer left behind is recognisable (nobody holds it) and the next writer removes it. A
// copy is removed only under its lock, so a writer whose new copy was taken for stale before it
// could lock it notices and makes another.

#include <cstdint>
#include <string>

#include "corvane/platform/open_file.h"

namespace corvane::metadata {

class TemporaryCopy {
 public:
  TemporaryCopy() = default;
  // Removes the file unless it was renamed into place.
  ~TemporaryCopy();
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;

  // Creates and locks a new copy for the track name in the folder, with the mode (less the umask);
  // false with the reason in error.
  bool Create(const std::string& folder, const std::string& trackName, std::string& error,
              std::uint32_t mode = 0600);
  enum class Copied { kWhole, kSourceChanged, kFailed };
  // Copies the source up to its end, with reads that stop at the end whatever the file does
  // meanwhile; kSourceChanged when the bytes copied are not the expected size.
  Copied CopyFrom(platform::OpenFile& source, std::uint64_t expectedSize, std::string& error);

  const std::string& Path() const { return path_; }
  platform::OpenFile& File() { return file_; }
  // Called once the copy has been renamed over the track: there is nothing left to remove.
  void Placed() { path_.clear(); }
  void Remove();

 private:
  std::string path_;
  platform::OpenFile file_;
};

// Removes the copies of the track in the folder that no live writer holds. Call with the track's
// lock held, so that no writer of the track can be starting one meanwhile.
void RemoveStaleCopies(const std::string& folder, const std::string& trackName);

}  // namespace corvane::metadata
