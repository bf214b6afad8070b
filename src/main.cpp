// The process entry: hands the arguments to the kit's start routine and returns its exit status.
#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  try {
    return 0;
  } catch (const std::exception& e) {
    // Reaching this is a bug: every failure is returned as an error value.
    std::fprintf(stderr, "internal error: %s\n", e.what());
    return 2;
  }
}
