// The POSIX path rules must agree with the path library on any text, and the Windows rules must
// take any text apart without a crash.
#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "corvane/filesystem/path_grammar.h"

namespace {

using corvane::PathStyle;
using corvane::filesystem::PathGrammar;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  // Path text never holds a NUL (the conversion refuses it), and the library cuts names there.
  if (all.find('\0') != std::string::npos) return 0;
  const std::string::size_type split = all.find('\n');
  const std::string text = all.substr(0, split);
  const std::string part = split == std::string::npos ? std::string() : all.substr(split + 1);

  const PathGrammar posix(PathStyle::kPosix);
  const boost::filesystem::path path(text);
  std::vector<std::string> elements;
  for (const auto& element : path) elements.push_back(element.string());
  Check(posix.Elements(text) == elements);
  Check(posix.RootName(text) == path.root_name().string());
  Check(posix.HasRootDirectory(text) == path.has_root_directory());
  Check(posix.Filename(text) == path.filename().string());
  Check(posix.Stem(text) == path.stem().string());
  Check(posix.Extension(text) == path.extension().string());
  Check(posix.Append(text, part) == (boost::filesystem::path(text) /= part).string());
  const std::string root = posix.RootElement(text);
  if (!root.empty())
    Check(posix.LexicallyRelative(text, root) == path.lexically_relative(root).string());

  const PathGrammar windows(PathStyle::kWindows);
  windows.Elements(text);
  windows.LexicallyRelative(text, windows.RootElement(text));
  windows.Append(text, part);
  windows.Stem(text);
  windows.Extension(text);
  windows.HasRootDirectory(text);
  return 0;
}
