#pragma once
// The names of the plug-in's 24 keys (numbered in Camelot order, the minor keys first) as the
// summary writes them; the empty text for no key.

#include <string>

namespace corvane::host {

std::string KeyName(int key);

}  // namespace corvane::host
