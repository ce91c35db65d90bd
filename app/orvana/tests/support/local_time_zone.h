#pragma once

// Sets the process's local time zone (TZ) for one test and puts the previous one back.

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace quorvel::orvana::testing {

class LocalTimeZone {
 public:
  explicit LocalTimeZone(const char* tz) {
    if (const char* old = ::getenv("TZ")) previous_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~LocalTimeZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  LocalTimeZone(const LocalTimeZone&) = delete;
  LocalTimeZone& operator=(const LocalTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace quorvel::orvana::testing
