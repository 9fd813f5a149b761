#include "corvane/metadata/tags/safe_tag_save.h"

#include <boost/filesystem.hpp>

#include <system_error>

#include "corvane/filesystem/files.h"
#include "corvane/log/log.h"
#include "corvane/metadata/files/file_lock.h"
#include "corvane/metadata/files/temporary_copy.h"
#include "corvane/metadata/files/track_file.h"
#include "corvane/platform/file_sync.h"

namespace corvane::metadata {
namespace {

namespace fs = boost::filesystem;

std::string ErrorText(int code) { return std::generic_category().message(code); }

bool Fail(const std::string& target, const std::string& what) {
  CORVANE_LOG(WARNING, log::Metadata) << "Failed to save the tags of '" << target << "': " << what;
  return false;
}

enum class CopySave {
  kSaved,
  kFailed,
  // The copy cannot be made what the track is (owner, group, mode, extended attributes): the
  // track is written in place instead.
  kCannotPreserve,
};

// One save of the locked track.
class TagSave {
 public:
  TagSave(std::string path, LockedTrack& track, const TagCopyWriter& write,
          const TagCopyCheck& check)
      : path_(std::move(path)),
        folder_(fs::path(path_).parent_path().string()),
        name_(fs::path(path_).filename().string()),
        track_(track),
        write_(write),
        check_(check) {}

  bool Run() {
    RemoveStaleCopies(folder_, name_);
    if (MayReplace()) {
      switch (SaveThroughCopyBeside()) {
        case CopySave::kSaved:
          return true;
        case CopySave::kFailed:
          return false;
        case CopySave::kCannotPreserve:
          break;
      }
    }
    return SaveInPlace();
  }

 private:
  // A rename keeps the track what it was only when it is the file's one name and the folder lets
  // this user make the new file.
  bool MayReplace() const {
    return track_.Identity().links == 1 && filesystem::IsWritable(folder_);
  }

  // The copy gets the track's owner, group, mode and extended attributes, or none is made.
  bool Preserve(TemporaryCopy& copy) {
    const platform::FileIdentity& original = track_.Identity();
    platform::FileIdentity made;
    if (!copy.File().Identify(made)) return false;
    if ((made.owner != original.owner || made.group != original.group) &&
        !copy.File().SetOwner(original.owner, original.group)) {
      return false;
    }
    return copy.File().SetMode(original.mode) &&
           copy.File().CopyExtendedAttributesFrom(track_.File());
  }

  CopySave SaveThroughCopyBeside() {
    TemporaryCopy copy;
    std::string error;
    if (!copy.Create(folder_, name_, error)) return CopySave::kCannotPreserve;
    if (copy.CopyFrom(track_.File(), track_.Identity().size, error) !=
            TemporaryCopy::Copied::kWhole ||
        !Unchanged(error)) {
      Fail(path_, error);
      return CopySave::kFailed;
    }
    if (!Preserve(copy)) return CopySave::kCannotPreserve;
    if (!write_(copy.Path())) {
      Fail(path_, "the tag library could not save the copy");
      return CopySave::kFailed;
    }
    if (!check_(track_.File().AccessPath(), copy.Path())) {
      Fail(path_, "the saved copy does not read back whole");
      return CopySave::kFailed;
    }
    if (!copy.File().Sync()) {
      Fail(path_, "cannot flush the copy: " + ErrorText(copy.File().ErrorNumber()));
      return CopySave::kFailed;
    }
    if (!track_.StillNamed()) {
      Fail(path_, "it was replaced while its tags were saved");
      return CopySave::kFailed;
    }
    boost::system::error_code code;
    fs::rename(fs::path(copy.Path()), fs::path(path_), code);
    if (code) {
      Fail(path_, "cannot rename the copy over it: " + code.message());
      return CopySave::kFailed;
    }
    copy.Placed();
    // The new name must reach the disk too; the file itself is whole either way.
    if (const int sync = platform::SyncToDisk(folder_)) {
      CORVANE_LOG(WARNING, log::Metadata)
          << "Failed to flush the folder '" << folder_ << "': " << ErrorText(sync);
    }
    return CopySave::kSaved;
  }

  // The tag library changes the track itself; a copy in the temporary folder takes the same
  // write and check first, where it fits, so that a write the library gets wrong never reaches it.
  bool SaveInPlace() {
    const std::string temporary = fs::temp_directory_path().string();
    RemoveStaleCopies(temporary, name_);
    TemporaryCopy trial;
    std::string error;
    bool tried = trial.Create(temporary, name_, error);
    if (tried) {
      switch (trial.CopyFrom(track_.File(), track_.Identity().size, error)) {
        case TemporaryCopy::Copied::kWhole:
          break;
        case TemporaryCopy::Copied::kSourceChanged:
          return Fail(path_, error);
        case TemporaryCopy::Copied::kFailed:
          tried = false;
          break;
      }
    }
    if (!Unchanged(error)) return Fail(path_, error);
    if (tried) {
      if (!write_(trial.Path())) return Fail(path_, "the tag library could not save a copy");
      if (!check_(track_.File().AccessPath(), trial.Path())) {
        return Fail(path_, "a saved copy does not read back whole");
      }
    } else {
      trial.Remove();
      CORVANE_LOG(INFO, log::Metadata)
          << "The tags of '" << path_ << "' are saved without a trial on a copy: " << error;
    }
    if (!write_(track_.File().AccessPath()))
      return Fail(path_, "the tag library could not save it");
    if (tried && !check_(trial.Path(), track_.File().AccessPath())) {
      return Fail(path_, "it does not read back whole after the save");
    }
    if (!track_.File().Sync()) {
      return Fail(path_, "cannot flush it: " + ErrorText(track_.File().ErrorNumber()));
    }
    return true;
  }

  // False, with the reason, when another program changed the track since the lock was won.
  bool Unchanged(std::string& error) {
    platform::FileIdentity now;
    if (!track_.File().Identify(now)) {
      error = "cannot look at it: " + ErrorText(track_.File().ErrorNumber());
      return false;
    }
    if (now.size != track_.Identity().size ||
        now.modifiedNanoseconds != track_.Identity().modifiedNanoseconds) {
      error = "another program changed it while it was copied";
      return false;
    }
    return true;
  }

  const std::string path_;
  const std::string folder_;
  const std::string name_;
  LockedTrack& track_;
  const TagCopyWriter& write_;
  const TagCopyCheck& check_;
};

}  // namespace

bool SaveTagsSafely(const std::string& path, const TagCopyWriter& write,
                    const TagCopyCheck& check) {
  const std::string normalised = NormaliseTagFilePath(path);
  if (normalised.empty()) return false;
  TagFileLock lock(normalised);
  LockedTrack track;
  if (!track.Lock(normalised)) return false;
  if (!filesystem::IsWritable(normalised)) return false;
  return TagSave(normalised, track, write, check).Run();
}

}  // namespace corvane::metadata
