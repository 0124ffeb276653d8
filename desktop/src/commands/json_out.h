// A compact JSON writer for the answer records of the document commands: values are appended to
// one string in the order the caller writes them, so records come out in their declared key order
// without building a tree first (a detection report may hold tens of thousands of records).
//
// Texts are written as JSON strings; a text that is not valid UTF-8 has each bad sequence replaced
// by U+FFFD. Numbers are written in plain decimal; a float that is not finite is written as null.
// Not thread-safe: one writer per answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace commands::json_out {

class Writer {
 public:
  // Opens an object or array; `key` writes the member name first when inside an object.
  void begin_object() { value_start(); out_ += '{'; first_ = true; }
  void end_object() { out_ += '}'; first_ = false; }
  void begin_array() { value_start(); out_ += '['; first_ = true; }
  void end_array() { out_ += ']'; first_ = false; }
  // Writes `"name":`; the next value belongs to it.
  void key(std::string_view name);

  void string(std::string_view text);
  void number(std::uint64_t value);
  void number(std::int64_t value);
  void number(float value);
  void boolean(bool value);
  void null();
  // A JSON text made elsewhere, written as it is.
  void raw(std::string_view json);

  template <typename T>
  void optional(const std::optional<T>& value) {
    if (value)
      put(*value);
    else
      null();
  }

  // Shorthands for one member.
  void member(std::string_view name, std::string_view text) { key(name); string(text); }
  void member(std::string_view name, const std::string& text) { key(name); string(text); }
  void member(std::string_view name, const char* text) { key(name); string(text); }
  void member(std::string_view name, std::uint64_t value) { key(name); number(value); }
  void member(std::string_view name, bool value) { key(name); boolean(value); }

  std::string take() { return std::move(out_); }
  const std::string& text() const { return out_; }
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

 private:
  void put(const std::string& v) { string(v); }
  void put(std::string_view v) { string(v); }
  void put(std::uint64_t v) { number(v); }
  void put(bool v) { boolean(v); }
  void value_start() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_) out_ += ',';
    first_ = false;
  }

  std::string out_;
  bool first_ = true;
  bool after_key_ = false;
};

// `text` as a JSON string literal, quotes included.
std::string quoted(std::string_view text);

}  // namespace commands::json_out
