#include <cstdio>

#include "quorvel/version.h"

int main() {
  std::printf("%s %s\n", quorvel::kProductName, quorvel::kVersion);
  return 0;
}
