// The compact JSON writer of the store's records: no white space, members in
// the order they are written, one fixed escape form for strings (\" \\ and
// \b \f \n \r \t, other control characters as \u00xx in lower case, every
// other character as its UTF-8 bytes, a byte run that is not UTF-8 as
// U+FFFD), shortest round-trip floats and null for a float that is not
// finite. Writing cannot fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fm::store::json {

class Writer {
  public:
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // Writes the separator and "<key>": for the member value that follows.
    void key(std::string_view name);

    void value_i64(std::int64_t v);
    void value_u64(std::uint64_t v);
    void value_f64(double v);
    void value_bool(bool v);
    void value_str(std::string_view v);
    void null();

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    void before_value();
    void open(char c);
    void close(char c);

    std::string out_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
    bool after_key_ = false;
};

// Appends `s` as a JSON string in the writer's escape form.
void append_string(std::string& out, std::string_view s);

}  // namespace fm::store::json
