// A test fixture that starts a server once for a whole test suite.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>

namespace vextor::test {

// Fixture base for a suite whose cases share one TServer (a real server
// process, or a few of them in one struct), made by its default constructor
// before the first case and destroyed after the last. When it cannot start,
// every case fails with the reason instead of running. TBase is
// ::testing::Test or a ::testing::TestWithParam<...>.
template <typename TServer, typename TBase = ::testing::Test>
class TServerSuite : public TBase {
 protected:
  static void SetUpTestSuite() {
    // A port found free can be taken by another test's server before ours
    // binds it; the servers then start again on other ports.
    for (int attempt = 0; attempt < kStartAttempts && !FServer; ++attempt) {
      try {
        FServer = std::make_unique<TServer>();
      } catch (const std::exception& error) {
        FStartError = error.what();
        if (FStartError.find("Address already in use") == std::string::npos) break;
      }
    }
  }
  static void TearDownTestSuite() { FServer.reset(); }
  void SetUp() override {
    if (!FServer) GTEST_FAIL() << "the servers did not start: " << FStartError;
  }

  static TServer& Server() { return *FServer; }

 private:
  static constexpr int kStartAttempts = 3;
  static inline std::unique_ptr<TServer> FServer;
  static inline std::string FStartError;
};

}  // namespace vextor::test
