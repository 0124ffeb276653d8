// A library's thread-local block allocated 16 bytes past a page boundary does not break the leak
// check at exit. The program opens a library with a small thread-local block, steers the next
// allocation of that size to the offset, then makes the block; exit 0 and no tracer crash pass.
// usage: tls_block_check LIBRARY
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static void* kept[8192];

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  void (*touch)(void) = (void (*)(void))dlsym(lib, "zr_touch_thread_block");
  if (touch == NULL) return 2;
  // Blocks of the thread-local block's size come one after another, 48 bytes apart: stop when the
  // next one starts 16 bytes past a page. The blocks stay reachable (kept), so nothing leaks.
  size_t n = 0;
  for (; n < sizeof kept / sizeof kept[0]; ++n) {
    kept[n] = malloc(32);
    if (((uintptr_t)kept[n] + 48) % 4096 == 16) break;
  }
  touch();
  printf("steered after %zu blocks\n", n);
  return 0;
}
