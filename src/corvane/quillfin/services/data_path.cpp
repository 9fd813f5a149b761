/*
 * Builds paths below the product data folder and creates that folder when a path in it is asked
 * for.
 */
#include "corvane/quillfin/services/data_path.h"

#include <boost/filesystem.hpp>

#include "corvane/filesystem/places.h"

namespace corvane::quillfin {

std::string GetProductFolderName() {
  const std::string maker = std::string(filesystem::kMakerFolderName) + " ";
  const std::string product = kProductName;
  // A product name that does not begin with the maker's name and a blank is kept whole.
  return product.compare(0, maker.size(), maker) == 0 ? product.substr(maker.size()) : product;
}

std::string GetProductDataFolder() { return filesystem::GetAppDataFolder(GetProductFolderName()); }

std::string GetDataPath(const std::string& name) {
  const std::string folder = GetProductDataFolder();
  if (folder.empty()) return {};
  boost::system::error_code error;
  boost::filesystem::create_directories(folder, error);  // reported where the entry is used
  // Normalising works on the text alone and does not look at the disk.
  return (boost::filesystem::path(folder) / name).lexically_normal().string();
}

}  // namespace corvane::quillfin
