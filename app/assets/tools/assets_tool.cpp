// quorvel-assets list: path, stored and served size of every embedded web file.
// quorvel-assets dump PATH: writes the stored (brotli) bytes of one file to standard output.
#include <cstdio>
#include <iostream>
#include <string>

#include "assets/asset_table.h"

int main(int argc, char** argv) {
  const auto& table = quorvel::assets::AssetTable::embedded();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "list" && argc == 2) {
    for (const auto& entry : table.entries()) {
      const auto served = table.get(entry.path);
      std::cout << entry.path << ' ' << entry.data.size() << ' ' << (served ? std::to_string(served->size()) : "damaged")
                << '\n';
    }
    return 0;
  }
  if (mode == "dump" && argc == 3) {
    for (const auto& entry : table.entries()) {
      if (entry.path != argv[2]) continue;
      std::fwrite(entry.data.data(), 1, entry.data.size(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::cerr << "no embedded file " << argv[2] << '\n';
    return 1;
  }
  std::cerr << "usage: quorvel-assets list | quorvel-assets dump PATH\n";
  return 2;
}
