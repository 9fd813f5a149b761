#pragma once
// Questions to the file system and small file operations on UTF-8 path text. Nothing throws: a
// path that does not convert or an operation that fails gives false or empty text, and the
// expected failures are logged on "Filesystem".

#include <fstream>
#include <ios>
#include <string>

namespace corvane::filesystem {

// Whether the path names a regular file (false as well when its status cannot be read).
bool IsFile(const std::string& path);
// Whether the path names anything. An error other than "not found" is logged with its code.
bool Exists(const std::string& path);
// Whether the calling process may read / write the file, by the system's access test.
bool IsReadable(const std::string& path);
bool IsWritable(const std::string& path);
// Whether a new file can be written in the folder: one with a unique name is made and removed.
bool IsDirectoryWritable(const std::string& path);

// Creates the folder and its missing parents; true when it exists afterwards without error.
bool CreateDirectories(const std::string& path);
// Streams on a file; failed streams when the path does not convert or the file does not open.
std::ifstream OpenInputStream(const std::string& path, std::ios::openmode mode = std::ios::in);
std::ofstream OpenOutputStream(const std::string& path);
// The whole content of a file; empty (logged) when it cannot be opened or read.
std::string ReadFile(const std::string& path);
// Removes one file or empty folder; true only when something was removed.
bool RemoveFile(const std::string& path);
// Removes a folder with everything in it; true when nothing is left there.
bool RemoveDirectory(const std::string& path);

}  // namespace corvane::filesystem
