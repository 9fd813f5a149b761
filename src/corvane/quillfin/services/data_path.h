#pragma once
// The product data folder, where the plug-in keeps its log files, developer settings and usage
// store: the user's local application data folder, then "Corvane", then "Trove".

#include <string>

namespace corvane::quillfin {

constexpr const char* kProductName = "Corvane Trove";

// The product name without the maker's name and its blank: "Trove".
std::string GetProductFolderName();

// The product data folder; empty when the system names no local application data folder (no home
// folder is known). Nothing is created.
std::string GetProductDataFolder();

// The full path of the entry name inside the product data folder, which is created with its
// parents when missing (a failure shows later, where the entry is used). ".." parts of the name
// are resolved: "../Corvane Trove" is the entry "Corvane Trove" beside the product data folder.
// Empty when there is no product data folder, so no caller falls back to the working folder.
std::string GetDataPath(const std::string& name);

}  // namespace corvane::quillfin
