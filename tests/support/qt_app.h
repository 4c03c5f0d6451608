// One QApplication for a whole widget-test binary, made before the first test
// and gone after the last. Include once per test program.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

namespace test_support {

class QtEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char arg0[] = "zorvan-test";
    static char* argv[] = {arg0, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override { delete app_; }

 private:
  QApplication* app_ = nullptr;
};

inline const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace test_support
