// Handing back the memory of a value a long step no longer reads.
#pragma once

#include <utility>

namespace pipeline {

// Frees what `value` holds: a step that no longer needs a large list hands its memory back before the
// steps after it allocate theirs.
template <typename T>
void release(T& value) {
  T gone = std::move(value);  // a moved-to string takes the buffer; one assigned to may keep it
  value = T();
}

}  // namespace pipeline
