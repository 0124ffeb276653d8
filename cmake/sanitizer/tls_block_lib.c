// A library with a 32-byte thread-local block, as PDFium has.
__thread void* zr_thread_slots[4];
void zr_touch_thread_block(void) { zr_thread_slots[0] = &zr_thread_slots[1]; }
