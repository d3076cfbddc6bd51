// layering_check <source-root> [<table-file>]: prints every layering fault of the tree, one
// "file:line: message" a line, and fails when there is any.
#include <cstdio>
#include <filesystem>

#include "tools/layering/Layering.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr,
                 "usage: layering_check <source-root> [<table-file>]\n"
                 "The table defaults to <source-root>/LAYERS.\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::filesystem::path table = argc == 3 ? std::filesystem::path(argv[2]) : root / "LAYERS";
  const std::vector<TLayeringError> errors = CheckLayering(root, table);
  for (const TLayeringError& error : errors) std::printf("%s\n", FormatLayeringError(error).c_str());
  if (errors.empty()) return 0;
  std::printf("layering_check: %zu fault%s\n", errors.size(), errors.size() == 1 ? "" : "s");
  return 1;
}
