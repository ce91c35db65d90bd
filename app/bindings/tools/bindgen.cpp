// quorvel-bindgen FILE: writes the pages' bindings module generated from the core's description.
// quorvel-bindgen --check FILE: fails when FILE differs from what would be generated.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "bindings/binding_builder.h"
#include "bindings/typescript_module.h"

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::string(argv[1]) == "--check";
  if (!(argc == 2 || check)) {
    std::cerr << "usage: quorvel-bindgen [--check] FILE\n";
    return 2;
  }
  const std::string path = argv[argc - 1];
  const std::string generated = quorvel::bindings::typescript_module(quorvel::bindings::BindingBuilder::build());
  if (check) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream current;
    current << in.rdbuf();
    if (!in || current.str() != generated) {
      std::cerr << path << " is not the generated bindings module; regenerate it with: quorvel-bindgen " << path << "\n";
      return 1;
    }
    return 0;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << generated;
  if (!out) {
    std::cerr << "cannot write " << path << "\n";
    return 1;
  }
  return 0;
}
