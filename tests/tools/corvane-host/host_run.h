#pragma once
// One run of the built corvane-host in a test's folder, and its JSON output parsed.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

#include "support/command_run.h"
#include "support/temp_dir.h"

namespace corvane::host {

using HostRun = test::CommandRun;

// Runs corvane-host with the arguments in the folder, after the environment assignments.
inline HostRun RunHost(const test::TempDir& dir, const std::string& arguments,
                       const std::string& environment = "") {
  return test::RunCommand(dir, "cd " + test::Quoted(dir.str()) + " && " + environment + " " +
                                   test::Quoted(CORVANE_HOST) + " " + arguments);
}

inline rapidjson::Document ParseJson(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str());
  EXPECT_FALSE(document.HasParseError()) << text;
  return document;
}

}  // namespace corvane::host
