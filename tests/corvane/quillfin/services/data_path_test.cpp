/*
 * Checks the data paths under a temporary XDG_DATA_HOME. Naming the product folder leaves the disk
 * alone, asking for an entry in it creates the folder but not the entry, and without a home folder
 * both answers are empty.
 */
#include "corvane/quillfin/services/data_path.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace corvane::quillfin {
namespace {

namespace fs = boost::filesystem;

TEST(DataPath, EntriesLieInTheProductFolderWhichIsCreated) {
  test::TempDir dir;
  const test::ScopedEnvironment data("XDG_DATA_HOME", dir / "data");
  EXPECT_EQ(GetProductFolderName(), "Trove");
  EXPECT_EQ(GetProductDataFolder(), dir / "data/Corvane/Trove");
  EXPECT_FALSE(fs::exists(dir / "data"));  // naming the folder creates nothing

  EXPECT_EQ(GetDataPath("Log"), dir / "data/Corvane/Trove/Log");
  EXPECT_TRUE(fs::is_directory(dir / "data/Corvane/Trove"));
  EXPECT_FALSE(fs::exists(dir / "data/Corvane/Trove/Log"));
  // Paths are normalised: ".." steps out to a sibling of the Trove folder, and "a/./b/../x"
  // becomes "a/x" although neither a nor b exists.
  EXPECT_EQ(GetDataPath("../Corvane Trove"), dir / "data/Corvane/Corvane Trove");
  EXPECT_EQ(GetDataPath("a/./b/../developer_settings.json"),
            dir / "data/Corvane/Trove/a/developer_settings.json");
}

TEST(DataPath, WithoutAHomeFolderThereIsNoDataPath) {
  const int status = test::RunWithoutAccount(
      [] { return GetProductDataFolder().empty() && GetDataPath("Log").empty() ? 0 : 1; });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace corvane::quillfin
