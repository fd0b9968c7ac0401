// Sets (or unsets) an environment variable for one scope and puts back what
// was there before, so a test never leaks its environment into the next.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "support/environment.h"

namespace korvane {

class ScopedEnv {
 public:
  // value nullptr: the variable is unset for the scope.
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value != nullptr) {
      testing::SetEnvironment(name_.c_str(), value);
    } else {
      testing::ClearEnvironment(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (previous_) {
      testing::SetEnvironment(name_.c_str(), previous_->c_str());
    } else {
      testing::ClearEnvironment(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace korvane
