// Included before every source of the WebAssembly build: the C++ library of
// the emscripten we build with predates a few C++20 additions our code uses.
#pragma once

#include <memory>

#ifndef __cpp_lib_smart_ptr_for_overwrite
namespace std {
// An array left uninitialised, as C++20's is: the buffers it makes are
// written before they are read, and clearing megabytes first would cost time.
template <typename T>
requires is_unbounded_array_v<T> unique_ptr<T> make_unique_for_overwrite(size_t count) {
    return unique_ptr<T>(new remove_extent_t<T>[count]);
}
}  // namespace std
#endif
