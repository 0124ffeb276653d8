// Start-up options of the address sanitizer's runtime for every program of a sanitized build (the
// runtime asks for them before main). The leak check at exit stays on.
//
// intercept_tls_get_addr=0: GCC 12's runtime records the thread-local block of each dlopen'ed library
// (PDFium's, ONNX Runtime's) as the thread first uses it; when glibc's malloc'd block happens to start
// 16 bytes past a page boundary, it takes the block for an old glibc's and reads its bounds from the
// allocator's own chunk header in front of it. The leak check then scans that bogus range and its
// tracer dies ("Tracer caught signal 11", a small address), failing a run that did nothing wrong.
// Without the interception those blocks are simply not scanned.
extern "C" __attribute__((visibility("default"), used, weak)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
