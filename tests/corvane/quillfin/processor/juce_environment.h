#pragma once
// The framework's message manager for a test binary: the test's main thread is its message
// thread, as the host's thread is while the plug-in entry runs.

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>
#include <memory>

namespace corvane::test {

// Keeps the framework up from the first test that asks for it until every test has run, and shuts
// it down then, before static destructors: left to them, the framework's timer thread would still
// be running when its lock is destroyed.
class FrameworkEnvironment : public ::testing::Environment {
 public:
  void Start() {
    if (framework_ == nullptr) framework_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
  }
  void TearDown() override { framework_.reset(); }

 private:
  std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework_;
};

// Call at the start of every test that builds a processor.
inline void UseFrameworkMessageThread() {
  // The test framework owns the environment and tears it down after the last test.
  static FrameworkEnvironment* environment = static_cast<FrameworkEnvironment*>(
      ::testing::AddGlobalTestEnvironment(new FrameworkEnvironment()));
  environment->Start();
}

}  // namespace corvane::test
