#pragma once
// The system's own places: the user's known folders, the product's data folder and the metadata
// folder "_Corvane_" that holds sidecar metadata files.

#include <string>

#include "corvane/filesystem/path_grammar.h"

namespace corvane::filesystem {

// The maker's folder below the local application data folder, and the metadata folder's name.
constexpr const char* kMakerFolderName = "Corvane";
constexpr const char* kMetadataFolderName = "_Corvane_";

enum class KnownFolder { kLocalAppData, kMusic };

// UTF-8 path of a known folder of the current user; empty when the system names none.
std::string GetKnownFolderPath(KnownFolder folder);

// The local application data folder, then "Corvane", then part; empty when the known folder is
// not found. Nothing is created.
std::string GetAppDataFolder(const std::string& part);

// The metadata folder for a track whose root element is rootElement: inside baseFolder when both
// lie on the same drive (root names equal ignoring ASCII case), else at rootElement; the one that
// is present when the other is empty or does not convert; empty when neither is present.
std::string GetMetadataFolderOnDrive(const std::string& baseFolder, const std::string& rootElement,
                                     PathStyle style = kNativePathStyle);
// GetMetadataFolderOnDrive for the root element of trackPath; empty when it does not convert.
std::string GetMetadataFolderWithBase(const std::string& baseFolder, const std::string& trackPath,
                                      PathStyle style = kNativePathStyle);
// The metadata folder of a track, based on the user's Music folder.
std::string GetMetadataFolder(const std::string& trackPath);

}  // namespace corvane::filesystem
