#pragma once
// The file extensions of the plug-in framework's basic audio formats, as the framework lists
// them (".wav", ".bwf", ...). Kept apart so that only this unit includes the framework.

#include <string>
#include <vector>

namespace corvane::quillfin {

std::vector<std::string> GetFrameworkAudioFileExtensions();

}  // namespace corvane::quillfin
