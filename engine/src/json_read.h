// Strict reading of JSON records: the one reader behind every record this system stores as JSON
// (reports, vault records, settings, batch files, lexicons, allocators).
//
// A record declares its keys once, in key order, next to its type:
//
//   const json_read::Record<FileDigest>& json_record(const FileDigest*) {   // found by ADL
//     static const json_read::Record<FileDigest> r("FileDigest", {
//         json_read::field("name", &FileDigest::name),
//         json_read::field("bytes", &FileDigest::bytes),
//         json_read::field_or_default("note", &FileDigest::note),
//     });
//     return r;
//   }
//   json_read::Read<FileDigest> d = json_read::read<FileDigest>(text);
//
// Declare `json_record` in the record's own namespace (a `static` or ordinary function, not in an
// anonymous namespace, which ADL does not search) before the first `read` of the type.
//
// An enumeration of values without content declares its names the same way:
//
//   const json_read::Variants<Style>& json_variants(const Style*) {
//     static const json_read::Variants<Style> v({{"Judgment", Style::Judgment}, {"Mask", Style::Mask}});
//     return v;
//   }
//
// and any other type can read itself with a frame of its own, `std::unique_ptr<json_read::Frame>
// json_frame(T&)` (see Frame below).
//
// Rules (the same for every record):
// - A record reads from an object, or from an array of its values in key order ("array form").
// - Object form: a declared key met twice fails with "duplicate field `k`" (whatever the first value
//   was, null included); keys the record does not declare are read for well-formedness and skipped,
//   or, in a record declared with `UnknownKeys::Refuse`, fail with "unknown field `x`, expected one of
//   `a`, `b`"; at the closing brace the first absent required key, in key order, fails with
//   "missing field `k`".
// - `field`: required, except a `std::optional` member, which reads as none when its key is absent
//   (in the array form it is still required). `field_or_default`: absent keeps the member as the
//   record's default constructor left it, in both forms.
// - Array form: the first required key a short array leaves out fails with "invalid length <n>,
//   expected struct <R> with <m> elements" (n = its position from 0, m = number of keys); an array
//   longer than the record fails with "trailing characters".
// - Member types: bool, std::string, unsigned and signed integers (JSON integers only, in range:
//   "invalid value: integer `-1`, expected u64"), double, std::optional<T> (null reads as none; the
//   only place null is accepted), std::vector<T>, std::map<std::string, T> (a repeated key keeps the
//   last value), declared records and enumerations. A value of the wrong JSON kind fails with
//   "invalid type: <found>, expected <what>", <what> being "a boolean", "a string", "u32",
//   "a sequence", "a map", "struct <R>", ...
// - `RawObject` keeps an object unread, as its extent in the text (any well-formed object).
// - An enumeration reads from "Name" or {"Name": null}; another name fails with "unknown variant `x`,
//   expected one of `A`, `B`"; a value that is neither a string nor an object, with "expected value".
// - After the top-level value only JSON whitespace may follow ("trailing characters"). Nesting deeper
//   than 128 levels fails with "recursion limit exceeded". A leading byte-order mark is not skipped.
//
// Places: a line counted from 1 and a column counted in bytes from the start of that line: a fault the
// reader found by looking at a byte is placed just after that byte; a value found of the wrong kind or
// range, just after that value (an object or array: just before it); a missing key or a short array,
// just after the closing bracket; a repeated key, just after the key. The empty text fails with
// "EOF while parsing a value" at line 1 column 0.
//
// Reading is streaming and pure: no recursion on the input's nesting, memory in proportion to the
// record read (skipped values are not kept). Thread-safe: declarations are built once and read-only.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace json_read {

// Why and where reading stopped.
struct ReadError {
  std::string message;
  std::uint64_t line = 1;
  std::uint64_t column = 0;

  // "<message> at line <line> column <column>"
  std::string text() const;
  bool operator==(const ReadError&) const = default;
};

template <typename T>
using Read = std::expected<T, ReadError>;

// Nesting limit for any JSON value read.
constexpr std::size_t MAX_DEPTH = 128;

// ---------------------------------------------------------------------------------------------------
// The machinery the declarations build on. A running read feeds the JSON events of the input to a
// stack of frames; each frame reads one value into its target and says what comes next.

struct Event {
  enum class Type : std::uint8_t {
    Null,
    Bool,
    Unsigned,
    Signed,
    Float,
    String,
    Key,
    StartObject,
    StartArray,
    EndObject,
    EndArray
  };
  Type type = Type::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;  // always negative
  double float_value = 0;
  std::string_view text;  // String and Key: the decoded text, valid during the call only
  std::size_t begin = 0;  // byte offset of the token's first byte
  std::size_t end = 0;    // byte offset just past the token
};

class Cursor;

class Frame {
 public:
  enum class Next : std::uint8_t {
    Continue,  // this frame takes the next event too
    Done,      // this frame's value is complete
    Push,      // `child` reads the next value (after a key)
    PushNow,   // `child` reads the value this event starts (an array element)
    Become,    // `child` replaces this frame and reads the value this event starts
    Stop,      // reading failed; the cursor holds the error
  };
  struct Step {
    Next next = Next::Continue;
    std::unique_ptr<Frame> child;
  };

  virtual ~Frame() = default;
  virtual Step on(Cursor& cursor, const Event& event) = 0;
};

// The running read as frames see it: failures placed by the rules in the header comment.
class Cursor {
 public:
  virtual ~Cursor() = default;
  // Placed just after the event's token.
  virtual Frame::Step fail_after(std::string message, const Event& event) = 0;
  // Placed just after the token's first byte (the byte the reader looked at).
  virtual Frame::Step fail_peek(std::string message, const Event& event) = 0;
  // Placed before the token (a bracket the reader looked at but did not take).
  virtual Frame::Step fail_before(std::string message, const Event& event) = 0;
  // Placed after a key and the whitespace that follows it.
  virtual Frame::Step fail_after_key(std::string message, const Event& event) = 0;
};

namespace detail {

// The reader's short description of the value an event starts: "null", "boolean `true`",
// "integer `5`", "floating point `1.0`", "string \"a\"", "map", "sequence".
std::string found(const Event& event);
Frame::Step invalid_type(Cursor& cursor, const Event& event, std::string_view expected);

inline Frame::Step done() { return {Frame::Next::Done, nullptr}; }
inline Frame::Step next() { return {Frame::Next::Continue, nullptr}; }

bool is_container_start(const Event& event);

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {};
template <typename T>
struct is_string_map : std::false_type {};
template <typename T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};

}  // namespace detail

template <typename R>
class Record;

// An object left unread: its extent [begin, end) in the text read, brackets included.
struct RawObject {
  std::size_t begin = 0;
  std::size_t end = 0;

  std::string_view in(std::string_view text) const { return text.substr(begin, end - begin); }
  bool operator==(const RawObject&) const = default;
};

// A type with a declaration: `json_record(const R*)` found by argument-dependent lookup.
template <typename R>
concept Declared = requires(const R* r) {
  { json_record(r) } -> std::same_as<const Record<R>&>;
};

template <typename E>
class Variants;

// An enumeration read by name: `json_variants(const E*)` found by argument-dependent lookup.
template <typename E>
concept DeclaredVariants = requires(const E* e) {
  { json_variants(e) } -> std::same_as<const Variants<E>&>;
};

// A type with a frame of its own: `json_frame(T&)` found by argument-dependent lookup.
template <typename T>
concept CustomFrame = requires(T& t) {
  { json_frame(t) } -> std::same_as<std::unique_ptr<Frame>>;
};

template <typename T>
std::unique_ptr<Frame> make_frame(T& target);

// ---------------------------------------------------------------------------------------------------
// Declarations.

template <typename R>
struct Field {
  std::string_view key;
  bool required_in_object = true;
  bool required_in_array = true;
  std::function<std::unique_ptr<Frame>(R&)> frame;  // reads this key's value into the record
};

// A required key (an optional member: absent reads as none in the object form).
template <typename R, typename T>
Field<R> field(std::string_view key, T R::*member) {
  return {key, !detail::is_optional<T>::value, true, [member](R& r) { return make_frame(r.*member); }};
}

// A key that may be left out in either form: the member keeps its default.
template <typename R, typename T>
Field<R> field_or_default(std::string_view key, T R::*member) {
  return {key, false, false, [member](R& r) { return make_frame(r.*member); }};
}

namespace detail {
// "`A`", "`A` or `B`", "one of `A`, `B`, `C`": the names a message says were expected.
std::string one_of(const std::vector<std::string_view>& names);
}  // namespace detail

// What an object-form record does with a key it does not declare.
enum class UnknownKeys : std::uint8_t { Skip, Refuse };

// The keys of a record, in key order, under the name its messages use ("struct <name>").
template <typename R>
class Record {
 public:
  Record(std::string_view name, std::vector<Field<R>> fields, UnknownKeys unknown = UnknownKeys::Skip)
      : expecting_("struct " + std::string(name)), fields_(std::move(fields)), unknown_(unknown) {}
  Record(const Record&) = delete;  // declarations live in function-local statics
  Record& operator=(const Record&) = delete;

  const std::string& expecting() const { return expecting_; }
  const std::vector<Field<R>>& fields() const { return fields_; }
  std::optional<std::size_t> find(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].key == key) return i;
    }
    return std::nullopt;
  }
  // "unknown field `x`, expected one of `a`, `b`" ("there are no fields" for a record without keys)
  std::string unknown(std::string_view key) const {
    std::string message = "unknown field `" + std::string(key) + "`, ";
    if (fields_.empty()) return message + "there are no fields";
    std::vector<std::string_view> names;
    for (const auto& f : fields_) names.push_back(f.key);
    return message + "expected " + detail::one_of(names);
  }
  bool refuses_unknown() const { return unknown_ == UnknownKeys::Refuse; }

 private:
  std::string expecting_;
  std::vector<Field<R>> fields_;
  UnknownKeys unknown_;
};

// The names of an enumeration's values (values without content), in declaration order. A value reads
// from its name as a string, or from an object holding only its name with null.
template <typename E>
class Variants {
 public:
  explicit Variants(std::vector<std::pair<std::string_view, E>> names) : names_(std::move(names)) {}
  Variants(const Variants&) = delete;  // declarations live in function-local statics
  Variants& operator=(const Variants&) = delete;

  std::optional<E> find(std::string_view name) const {
    for (const auto& [n, value] : names_) {
      if (n == name) return value;
    }
    return std::nullopt;
  }
  // "unknown variant `x`, expected one of `A`, `B`" ("expected `A`" / "`A` or `B`" for one or two)
  std::string unknown(std::string_view name) const {
    std::vector<std::string_view> names;
    for (const auto& n : names_) names.push_back(n.first);
    return "unknown variant `" + std::string(name) + "`, expected " + detail::one_of(names);
  }

 private:
  std::vector<std::pair<std::string_view, E>> names_;
};

// ---------------------------------------------------------------------------------------------------
// Frames for each member type.

namespace detail {

class BoolFrame final : public Frame {
 public:
  explicit BoolFrame(bool& target) : target_(target) {}
  Step on(Cursor& cursor, const Event& e) override {
    if (e.type != Event::Type::Bool) return invalid_type(cursor, e, "a boolean");
    target_ = e.boolean;
    return done();
  }

 private:
  bool& target_;
};

class StringFrame final : public Frame {
 public:
  explicit StringFrame(std::string& target) : target_(target) {}
  Step on(Cursor& cursor, const Event& e) override {
    if (e.type != Event::Type::String) return invalid_type(cursor, e, "a string");
    target_.assign(e.text);
    return done();
  }

 private:
  std::string& target_;
};

// "u8", "u16", "u32", "u64", "i8", ... "i64"
template <std::integral I>
std::string integer_kind() {
  return (std::is_signed_v<I> ? "i" : "u") +
         std::to_string(std::numeric_limits<I>::digits + (std::is_signed_v<I> ? 1 : 0));
}

template <std::integral I>
class IntegerFrame final : public Frame {
 public:
  explicit IntegerFrame(I& target) : target_(target) {}
  Step on(Cursor& cursor, const Event& e) override {
    if (e.type == Event::Type::Unsigned) {
      if (!std::in_range<I>(e.unsigned_value))
        return out_of_range(cursor, e, std::to_string(e.unsigned_value));
      target_ = static_cast<I>(e.unsigned_value);
      return done();
    }
    if (e.type == Event::Type::Signed) {
      if (!std::in_range<I>(e.signed_value)) return out_of_range(cursor, e, std::to_string(e.signed_value));
      target_ = static_cast<I>(e.signed_value);
      return done();
    }
    return invalid_type(cursor, e, integer_kind<I>());
  }

 private:
  static Step out_of_range(Cursor& cursor, const Event& e, const std::string& n) {
    return cursor.fail_after("invalid value: integer `" + n + "`, expected " + integer_kind<I>(), e);
  }
  I& target_;
};

class DoubleFrame final : public Frame {
 public:
  explicit DoubleFrame(double& target) : target_(target) {}
  Step on(Cursor& cursor, const Event& e) override {
    switch (e.type) {
      case Event::Type::Unsigned:
        target_ = static_cast<double>(e.unsigned_value);
        return done();
      case Event::Type::Signed:
        target_ = static_cast<double>(e.signed_value);
        return done();
      case Event::Type::Float:
        target_ = e.float_value;
        return done();
      default:
        return invalid_type(cursor, e, "f64");
    }
  }

 private:
  double& target_;
};

template <typename T>
class OptionalFrame final : public Frame {
 public:
  explicit OptionalFrame(std::optional<T>& target) : target_(target) {}
  Step on(Cursor&, const Event& e) override {
    if (e.type == Event::Type::Null) {
      target_.reset();
      return done();
    }
    target_.emplace();
    return {Next::Become, make_frame(*target_)};
  }

 private:
  std::optional<T>& target_;
};

template <typename T>
class VectorFrame final : public Frame {
 public:
  explicit VectorFrame(std::vector<T>& target) : target_(target) {}
  Step on(Cursor& cursor, const Event& e) override {
    if (!open_) {
      if (e.type != Event::Type::StartArray) return invalid_type(cursor, e, "a sequence");
      target_.clear();
      open_ = true;
      return next();
    }
    if (e.type == Event::Type::EndArray) return done();
    target_.emplace_back();
    return {Next::PushNow, make_frame(target_.back())};
  }

 private:
  std::vector<T>& target_;
  bool open_ = false;
};

template <typename T>
class MapFrame final : public Frame {
 public:
  explicit MapFrame(std::map<std::string, T>& target) : target_(target) {}
  Step on(Cursor& cursor, const Event& e) override {
    if (!open_) {
      if (e.type != Event::Type::StartObject) return invalid_type(cursor, e, "a map");
      target_.clear();
      open_ = true;
      return next();
    }
    if (e.type == Event::Type::EndObject) return done();
    T& slot = target_[std::string(e.text)];
    slot = T{};
    return {Next::Push, make_frame(slot)};
  }

 private:
  std::map<std::string, T>& target_;
  bool open_ = false;
};

// A value of a key the record does not declare: read for well-formedness only.
class SkipFrame final : public Frame {
 public:
  Step on(Cursor&, const Event& e) override {
    switch (e.type) {
      case Event::Type::StartObject:
      case Event::Type::StartArray:
        ++depth_;
        return next();
      case Event::Type::EndObject:
      case Event::Type::EndArray:
        return --depth_ == 0 ? done() : next();
      default:
        return depth_ == 0 ? done() : next();
    }
  }

 private:
  std::size_t depth_ = 0;
};

class RawObjectFrame final : public Frame {
 public:
  explicit RawObjectFrame(RawObject& target) : target_(target) {}
  Step on(Cursor& cursor, const Event& e) override {
    if (depth_ == 0) {
      if (e.type != Event::Type::StartObject) return invalid_type(cursor, e, "a map");
      target_.begin = e.begin;
    }
    if (is_container_start(e)) {
      ++depth_;
    } else if (e.type == Event::Type::EndObject || e.type == Event::Type::EndArray) {
      if (--depth_ == 0) {
        target_.end = e.end;
        return done();
      }
    }
    return next();
  }

 private:
  RawObject& target_;
  std::size_t depth_ = 0;
};

template <typename E>
class VariantFrame final : public Frame {
 public:
  VariantFrame(E& target, const Variants<E>& variants) : target_(target), variants_(variants) {}

  Step on(Cursor& cursor, const Event& e) override {
    switch (state_) {
      case State::Fresh:
        if (e.type == Event::Type::String) return take(cursor, e, false);
        if (e.type != Event::Type::StartObject) return cursor.fail_peek("expected value", e);
        state_ = State::Name;
        return next();
      case State::Name:
        if (e.type != Event::Type::Key) return cursor.fail_before("expected value", e);
        state_ = State::Content;
        return take(cursor, e, true);
      case State::Content:
        if (e.type != Event::Type::Null) return invalid_type(cursor, e, "unit");
        state_ = State::Close;
        return next();
      case State::Close:
        if (e.type != Event::Type::EndObject) return cursor.fail_before("expected value", e);
        return done();
    }
    return done();
  }

 private:
  enum class State : std::uint8_t { Fresh, Name, Content, Close };
  Step take(Cursor& cursor, const Event& e, bool is_key) {
    const auto value = variants_.find(e.text);
    if (!value) {
      return is_key ? cursor.fail_after_key(variants_.unknown(e.text), e)
                    : cursor.fail_after(variants_.unknown(e.text), e);
    }
    target_ = *value;
    return is_key ? next() : done();
  }

  E& target_;
  const Variants<E>& variants_;
  State state_ = State::Fresh;
};

template <typename R>
class RecordFrame final : public Frame {
 public:
  RecordFrame(R& target, const Record<R>& record)
      : target_(target), record_(record), seen_(record.fields().size(), false) {}

  Step on(Cursor& cursor, const Event& e) override {
    const auto& fields = record_.fields();
    switch (form_) {
      case Form::None:
        if (e.type == Event::Type::StartObject)
          form_ = Form::Object;
        else if (e.type == Event::Type::StartArray)
          form_ = Form::Array;
        else
          return invalid_type(cursor, e, record_.expecting());
        return next();
      case Form::Object: {
        if (e.type == Event::Type::EndObject) {
          for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen_[i] && fields[i].required_in_object) {
              return cursor.fail_after("missing field `" + std::string(fields[i].key) + "`", e);
            }
          }
          return done();
        }
        const auto i = record_.find(e.text);
        if (!i) {
          if (record_.refuses_unknown()) return cursor.fail_after_key(record_.unknown(e.text), e);
          return {Next::Push, std::make_unique<SkipFrame>()};
        }
        if (seen_[*i]) return cursor.fail_after_key("duplicate field `" + std::string(e.text) + "`", e);
        seen_[*i] = true;
        return {Next::Push, fields[*i].frame(target_)};
      }
      case Form::Array:
        if (e.type == Event::Type::EndArray) {
          for (std::size_t i = given_; i < fields.size(); ++i) {
            if (fields[i].required_in_array) {
              return cursor.fail_after("invalid length " + std::to_string(i) + ", expected " +
                                           record_.expecting() + " with " + std::to_string(fields.size()) +
                                           " elements",
                                       e);
            }
          }
          return done();
        }
        if (given_ == fields.size()) return cursor.fail_peek("trailing characters", e);
        return {Next::PushNow, fields[given_++].frame(target_)};
    }
    return done();
  }

 private:
  enum class Form : std::uint8_t { None, Object, Array };
  R& target_;
  const Record<R>& record_;
  std::vector<bool> seen_;
  std::size_t given_ = 0;
  Form form_ = Form::None;
};

// Runs a read of `text` into the value behind `root`; the error when it fails.
std::optional<ReadError> run(std::string_view text, std::unique_ptr<Frame> root);

}  // namespace detail

template <typename T>
std::unique_ptr<Frame> make_frame(T& target) {
  if constexpr (CustomFrame<T>) {
    return json_frame(target);
  } else if constexpr (std::is_same_v<T, RawObject>) {
    return std::make_unique<detail::RawObjectFrame>(target);
  } else if constexpr (DeclaredVariants<T>) {
    return std::make_unique<detail::VariantFrame<T>>(target, json_variants(static_cast<const T*>(nullptr)));
  } else if constexpr (std::is_same_v<T, bool>) {
    return std::make_unique<detail::BoolFrame>(target);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::make_unique<detail::StringFrame>(target);
  } else if constexpr (std::is_integral_v<T>) {
    return std::make_unique<detail::IntegerFrame<T>>(target);
  } else if constexpr (std::is_same_v<T, double>) {
    return std::make_unique<detail::DoubleFrame>(target);
  } else if constexpr (detail::is_optional<T>::value) {
    return std::make_unique<detail::OptionalFrame<typename T::value_type>>(target);
  } else if constexpr (detail::is_vector<T>::value) {
    return std::make_unique<detail::VectorFrame<typename T::value_type>>(target);
  } else if constexpr (detail::is_string_map<T>::value) {
    return std::make_unique<detail::MapFrame<typename T::mapped_type>>(target);
  } else {
    static_assert(Declared<T>, "declare json_record(const T*), json_variants(const T*) or json_frame(T&)");
    return std::make_unique<detail::RecordFrame<T>>(target, json_record(static_cast<const T*>(nullptr)));
  }
}

// Reads the whole text as one T (default-constructed first). Never throws for any input.
template <typename T>
Read<T> read(std::string_view text) {
  T value{};
  if (auto error = detail::run(text, make_frame(value))) return std::unexpected(std::move(*error));
  return value;
}

}  // namespace json_read
