#pragma once
// Real audio files for the tag tests, made by Debian's tools (sox, flac, oggenc, ffmpeg) in the
// test's own folder, and the tools' views of them.

#include <string>

#include "support/temp_dir.h"

namespace corvane::metadata::test {

// One second of a two-tone stereo signal. extraArguments go to the encoder (tags, for example).
std::string MakeFlacFile(const std::string& folder, const std::string& name,
                         const std::string& extraArguments = "");
std::string MakeOggFile(const std::string& folder, const std::string& name,
                        const std::string& extraArguments = "");
// AAC in an MP4 container.
std::string MakeMp4File(const std::string& folder, const std::string& name,
                        const std::string& extraArguments = "");

// What the shell command writes to its standard output; fails the test when it exits non-zero.
std::string Capture(const std::string& command);
// The MD5 of the decoded audio samples, as ffmpeg reports it (its complaints about the pictures
// of a file are not shown).
std::string DecodedAudioMd5(const std::string& path);
using corvane::test::Quoted;

}  // namespace corvane::metadata::test
