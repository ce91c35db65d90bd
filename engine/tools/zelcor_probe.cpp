// zelcor_probe <model file>: loads a model through the C interface and prints
// "status=<n> <text> arch=<architecture> variant=<variant>".
#include <cstdio>

#include "zelcor.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zelcor_probe <model file>\n");
    return 2;
  }
  zelcor_model* model = nullptr;
  const zelcor_status status = zelcor_model_load_file(argv[1], nullptr, &model);
  std::printf("status=%d %s arch=%s variant=%s\n", status, zelcor_status_string(status),
              zelcor_model_arch_string(model), zelcor_model_variant_string(model));
  zelcor_model_free(model);
  return status == ZELCOR_OK ? 0 : 1;
}
