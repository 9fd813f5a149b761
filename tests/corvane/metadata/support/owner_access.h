#pragma once
// Permission cases on one file: each owner mode (read and write, read only, write only, none) in
// turn, with a check run as the unprivileged user, who must own the file and its folders.

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <functional>
#include <string>

#include "support/unprivileged.h"

namespace corvane::metadata::test {

// check gets whether the mode lets the owner read and write, and returns 0 when the answers it
// saw match.
inline void ForEachOwnerAccess(const std::string& path,
                               const std::function<int(bool readable, bool writable)>& check) {
  using boost::filesystem::owner_read;
  using boost::filesystem::owner_write;
  struct Mode {
    boost::filesystem::perms mode;
    bool readable;
    bool writable;
  };
  const Mode modes[] = {{owner_read | owner_write, true, true},
                        {owner_read, true, false},
                        {owner_write, false, true},
                        {boost::filesystem::no_perms, false, false}};
  for (const Mode& m : modes) {
    boost::filesystem::permissions(path, m.mode);
    const int status =
        corvane::test::RunUnprivileged([&] { return check(m.readable, m.writable); });
    EXPECT_EQ(status, 0) << "readable " << m.readable << ", writable " << m.writable;
  }
}

}  // namespace corvane::metadata::test
